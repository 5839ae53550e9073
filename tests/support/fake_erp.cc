/*
 * Serves scripted HTTP answers from an httplib server on a thread of its own and records the
 * requests it gets. POST and GET share one handler, which copies the request into a
 * RecordedRequest, has Serve find the answer for its path, and sends that whole or in chunks. mu_
 * guards the handlers, the request log and the stop flag; delayed answers sleep on stop_cv_ so the
 * destructor can wake them. The free functions at the end build SOAP answers and read element
 * texts out of them.
 */
#include "tests/support/fake_erp.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "tools/eas_sim/answers.h"

namespace testsupport {
namespace {

// The test ERP's answers: the shared writer's, compact, with the fixed
// user name and fault code these tests script.
constexpr auto kCompact = eas_sim::Layout::kCompact;
constexpr std::string_view kLoginUser = "user";
constexpr std::string_view kFaultCode = "soapenv:Server.userException";

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  const auto same = [&](const std::string& k) {
    if (k.size() != name.size()) return false;
    for (std::size_t i = 0; i < k.size(); ++i) {
      // The casts matter: tolower is undefined for a negative char, which a non-ASCII byte can be.
      if (std::tolower(static_cast<unsigned char>(k[i])) !=
          std::tolower(static_cast<unsigned char>(name[i]))) {
        return false;
      }
    }
    return true;
  };
  for (const auto& [k, v] : headers) {
    if (same(k)) return v;
  }
  return {};
}

// The server's connection queue: counts each accepted connection, then hands
// it to an ordinary thread pool.
class FakeErp::CountingQueue : public httplib::TaskQueue {
 public:
  explicit CountingQueue(std::atomic<int>& count) : count_(count), pool_(8) {}
  void enqueue(std::function<void()> fn) override {
    // httplib queues one task per connection, not per request: five requests on one kept-alive
    // connection add 1.
    ++count_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<int>& count_;
  httplib::ThreadPool pool_;
};

FakeErp::FakeErp() : server_(std::make_unique<httplib::Server>()) {
  // Without TCP_NODELAY and a large keep-alive count a reused connection
  // stalls on delayed acknowledgements or is dropped after five requests. A
  // short keep-alive time lets the destructor end idle connections quickly.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(1);
  // The server takes ownership of the raw pointer and deletes the queue when listening ends.
  server_->new_task_queue = [this] { return new CountingQueue(connections_); };
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec{req.method, req.path, req.target, {}, req.body};
    for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
    ErpAnswer answer = Serve(rec);
    res.status = answer.status;
    if (!answer.chunked) {
      res.set_content(answer.body, "text/xml; charset=utf-8");
      return;
    }
    // Without Content-Length: the client learns the size only while reading.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    // The provider runs after this handler has returned, so it shares ownership of the body. A
    // body of 150000 bytes goes out as pieces of 65536, 65536 and 18928; the next call has offset
    // 150000 and ends the answer.
    res.set_chunked_content_provider(
        "text/xml; charset=utf-8", [body](std::size_t offset, httplib::DataSink& sink) {
          constexpr std::size_t kPiece = std::size_t{64} * 1024;
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          return sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
        });
  };
  server_->Post(".*", handle);
  server_->Get(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "fake ERP: cannot bind to 127.0.0.1";
    return;
  }
  // Ends the wait below if listening fails before is_running() is seen. It is shared because the
  // thread still writes it long after the constructor has returned.
  auto listen_ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, listen_ended] {
    server_->listen_after_bind();
    *listen_ended = true;
  });
  // stop() only wakes a server that is already listening: a test that ends
  // before the thread got there would leave it blocked in accept for good.
  while (!server_->is_running() && !*listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeErp::~FakeErp() {
  {
    // Set under the lock, so a handler between checking stopping_ and going to sleep cannot miss
    // the notification.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Delays are woken first because the listening thread waits for the pool's workers as it ends; a
  // handler still sleeping would hold up the join.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeErp::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeErp::SetAnswer(std::string path, int status, std::string body,
                        std::chrono::milliseconds delay) {
  ErpAnswer answer{status, std::move(body), delay};
  SetHandler(std::move(path), [answer](const RecordedRequest&) { return answer; });
}

void FakeErp::SetHandler(std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  handlers_[std::move(path)] = std::move(handler);
}

std::vector<RecordedRequest> FakeErp::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeErp::Clear() {
  std::lock_guard lock(mu_);
  handlers_.clear();
  requests_.clear();
}

ErpAnswer FakeErp::Serve(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    // The handler is copied out and called without the lock, so it may itself call requests() or
    // SetAnswer(), and a slow one does not block other requests.
    if (auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
  }
  ErpAnswer answer{404, SoapFault("no answer scripted for " + req.path), {}};
  if (handler) answer = handler(req);
  Wait(answer.delay);
  return answer;
}

void FakeErp::Wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mu_);
  // The wait releases mu_, so other requests go on during the delay. The predicate absorbs
  // spurious wakeups and returns at once if the server is already stopping.
  stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::string LoginAnswer(std::string_view session_id) {
  return eas_sim::LoginAnswer(session_id, kLoginUser, kCompact);
}

std::string SynMaterialAnswer(std::string_view json) {
  return eas_sim::MaterialAnswer(json, kCompact);
}

std::string ImportBillAnswer(std::string_view json) { return eas_sim::BillAnswer(json, kCompact); }

std::string SoapFault(std::string_view faultstring) {
  return eas_sim::FaultAnswer(kFaultCode, faultstring, kCompact);
}

std::string ElementText(std::string_view xml, std::string_view local) {
  std::size_t open = xml.find(local);
  // Accepts a match only right after '<' or ':', so "<a" and "<ns:a" count, while the closing
  // "</a", plain text and the tail of a longer name are passed over.
  while (open != std::string_view::npos && open > 0 && xml[open - 1] != '<' &&
         xml[open - 1] != ':') {
    open = xml.find(local, open + 1);
  }
  if (open == std::string_view::npos || open == 0) return "<absent>";
  // Looks for '>' from the name on, so attributes in the opening tag are skipped.
  const std::size_t start = xml.find('>', open) + 1;
  const std::string_view raw = xml.substr(start, xml.find('<', start) - start);
  constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    bool replaced = false;
    // Decodes in a single pass: "&amp;lt;" becomes "&lt;", not "<", because output is not scanned
    // again. An '&' that starts none of the five is copied as it is.
    for (const auto& [entity, ch] : kEntities) {
      if (raw.substr(i, entity.size()) == entity) {
        out += ch;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += raw[i++];
  }
  return out;
}

}  // namespace testsupport
