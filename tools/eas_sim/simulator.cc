/*
 * Serves the SOAP services over HTTP: a handler parses the body, lets the judge decide, keeps what
 * was accepted, sets the answer and logs the call. Bind must succeed before Listen, which blocks
 * until the accept loop ends; Stop is meant for another thread. Handlers run side by side on the
 * pool's threads, so the counters are atomic and the session set has its own mutex.
 */
#include "simulator.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "answers.h"

namespace eas_sim {
namespace {

constexpr const char* kXml = "text/xml; charset=utf-8";
// The optional group admits any path prefix: "/ormrpc/services/EASLogin" and
// "/x/ormrpc/services/EASLogin" both match. httplib splits off the query before matching, so
// "?wsdl" plays no part.
constexpr const char* kLoginPath = R"((/.*)?/ormrpc/services/EASLogin)";
constexpr const char* kMaterialPath = R"((/.*)?/ormrpc/services/WSSynMasterDataFacade)";
constexpr const char* kBillPath = R"((/.*)?/ormrpc/services/WSSCMWebServiceFacade)";

// The server's task queue: a thread pool that counts the connections it is
// handed (the accept loop hands over each accepted socket as one task).
class CountingPool : public httplib::TaskQueue {
 public:
  CountingPool(size_t threads, std::atomic<uint64_t>& count, const std::function<void()>& on_start)
      : pool_(threads), count_(count) {
    // Runs after pool_ is built, so the workers exist when the server is reported as serving.
    on_start();
  }
  void enqueue(std::function<void()> fn) override {
    // A kept-alive connection counts once, however many requests it carries. Relaxed order is
    // enough, as no other data depends on this count.
    count_.fetch_add(1, std::memory_order_relaxed);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<uint64_t>& count_;
};

}  // namespace

Simulator::Simulator(const Options& opts)
    : opts_(opts), judge_(opts), rng_(std::random_device{}()) {
  server_.set_tcp_nodelay(true);  // reused connections stall 40 ms without it
  // httplib closes a connection after this many requests; the high limit lets a client reuse one
  // for a long run.
  server_.set_keep_alive_max_count(1000000);
  server_.new_task_queue = [this] {
    // httplib creates the queue after it marked itself running, so from here
    // on Stop reaches the accept loop.
    return new CountingPool(static_cast<size_t>(opts_.threads), connections_,
                            [this] { SetServing(true, false); });
  };
  server_.Post(kLoginPath, [this](const auto& req, auto& res) { HandleLogin(req, res); });
  server_.Post(kMaterialPath, [this](const auto& req, auto& res) { HandleMaterial(req, res); });
  server_.Post(kBillPath, [this](const auto& req, auto& res) { HandleBill(req, res); });
  // Handlers are tried in the order they were added, so this catch-all must stay behind the three
  // services.
  server_.Post(".*", [this](const auto& req, auto& res) { HandleUnknown(req, res); });
  server_.Get("/stats", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(StatsJson(), "application/json");
  });
}

int Simulator::Bind(std::string& error) {
  // Opened before the port is bound, so a bad log path fails without a listening socket.
  if (!log_.Open(opts_.log_file, error)) {
    return -1;
  }
  int port = opts_.port;
  if (port == 0) {
    port = server_.bind_to_any_port("127.0.0.1");  // the kernel's choice, or -1
  } else if (!server_.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    error = fmt::format("cannot listen on 127.0.0.1:{}: {}", opts_.port, std::strerror(errno));
    return -1;
  }
  return port;
}

void Simulator::Listen() {
  server_.listen_after_bind();
  // Also releases a Stop that still waits because the loop ended before it created its queue.
  SetServing(false, true);
}

// A stop before the accept loop runs would have no effect and Listen would go on, so this waits
// for serving or finished. After the end it does nothing. The lock is dropped before the call into
// httplib.
void Simulator::Stop() {
  std::unique_lock<std::mutex> lock(state_mu_);
  state_cv_.wait(lock, [this] { return serving_ || finished_; });
  bool serving = serving_ && !finished_;
  lock.unlock();
  if (serving) {
    server_.stop();
  }
}

void Simulator::SetServing(bool serving, bool finished) {
  {
    // Both flags change under the mutex the waiter checks them with, so Stop cannot miss the
    // change between its check and its sleep.
    std::lock_guard<std::mutex> lock(state_mu_);
    serving_ = serving;
    finished_ = finished;
  }
  state_cv_.notify_all();
}

// Each counter is read by itself, so under load the figures may stem from slightly different
// moments.
std::string Simulator::StatsJson() const {
  return nlohmann::ordered_json{{"connections", connections_.load()},
                                {"logins", logins_.load()},
                                {"materials", materials_.load()},
                                {"bills", bills_.load()},
                                {"queries", queries_.load()},
                                {"rejected", rejected_.load()},
                                {"faults", faults_.load()}}
      .dump();
}

void Simulator::HandleLogin(const httplib::Request& req, httplib::Response& res) {
  Delay();
  // Counted before parsing, so malformed and refused logins are included.
  logins_.fetch_add(1);
  SoapRequest soap = ParseSoapRequest(req.body);
  // The password is read by nobody and logged nowhere: only the user name.
  nlohmann::ordered_json payload = {{"userName", soap.user_name}};
  if (!soap.error.empty()) {
    return Fault(res, "login", soap, std::move(payload), "soapenv:Client", soap.error);
  }
  if (opts_.reject_login) {
    return Fault(res, "login", soap, std::move(payload), "soapenv:Server.userException",
                 "login failed: user name or password is wrong");
  }
  std::string id = NewSession();
  res.set_content(LoginAnswer(id, soap.user_name), kXml);
  // The new id is passed separately, because `soap` holds only what the request brought.
  Log("login", soap, id, std::move(payload), "accepted", "ok");
}

void Simulator::HandleMaterial(const httplib::Request& req, httplib::Response& res) {
  SoapRequest soap = ParseSoapRequest(req.body);
  // Only a body that parsed can branch off as a query; a malformed one goes on and counts as a
  // material call.
  if (soap.error.empty() && soap.operation == "queryMaterialData") {
    Delay();
    return HandleQuery("material-query", soap, res);
  }
  materials_.fetch_add(1);
  if (!soap.error.empty() || opts_.fault) {
    Delay();
    return CallFault(res, "material", soap, soap.request);
  }
  // Acted on before the answer, as a bill is.
  Verdict v = judge_.Material(SessionKnown(soap.session_id), soap.request);
  if (v.accepted) {
    holdings_.KeepMaterial(v.payload);
  } else {
    rejected_.fetch_add(1);
  }
  std::vector<std::string> numbers;
  // A rejected payload may be any JSON value, hence the checks. `contains` must come first: [] on
  // a missing key would insert a null into the payload that is logged below.
  if (v.payload.is_object() && v.payload.contains("materialNumber") &&
      v.payload["materialNumber"].is_string()) {
    numbers.push_back(v.payload["materialNumber"].get<std::string>());
  }
  res.set_content(MaterialAnswer(v.answer), kXml);
  Log("material", soap, soap.session_id, v.payload, v.accepted ? "accepted" : "rejected",
      v.message);
  // httplib sends the response after the handler returns, so sleeping last holds back the answer
  // but neither the keeping nor the log line.
  DelayFor(numbers);
}

void Simulator::HandleBill(const httplib::Request& req, httplib::Response& res) {
  SoapRequest soap = ParseSoapRequest(req.body);
  if (soap.error.empty() && soap.operation == "queryScmBillData") {
    Delay();
    return HandleQuery("bill-query", soap, res);
  }
  bills_.fetch_add(1);
  if (!soap.error.empty() || opts_.fault) {
    Delay();
    return CallFault(res, "bill", soap, soap.bill_data);
  }
  // The ERP acts on the bills before it answers, so that an answer held
  // past the client's time limit leaves them held all the same.
  Verdict v = judge_.Bill(SessionKnown(soap.session_id), soap.bill_data);
  // A call is kept or rejected as a whole: one verdict covers all bills of an array, and a
  // rejection counts once.
  if (v.accepted) {
    holdings_.KeepBills(soap.bill_type, v.payload);
  } else {
    rejected_.fetch_add(1);
  }
  res.set_content(BillAnswer(v.answer), kXml);
  Log("bill", soap, soap.session_id, v.payload, v.accepted ? "accepted" : "rejected", v.message);
  DelayFor(BillNumbers(v.payload));
}

void Simulator::HandleQuery(std::string_view service, const SoapRequest& soap,
                            httplib::Response& res) {
  queries_.fetch_add(1);
  const bool material = service == "material-query";
  // Parsed for the log alone; the holdings get the raw text and read the number themselves.
  nlohmann::ordered_json payload = ParsePayload(soap.request);
  bool found = false;
  std::string answer;
  if (!SessionKnown(soap.session_id)) {
    // An unknown session gets an ordinary answer, not a fault; `found` stays false, so the log
    // says "not held".
    answer = nlohmann::ordered_json{{"found", false}, {"message", kSessionInvalid}}.dump();
  } else if (material) {
    answer = holdings_.QueryMaterial(soap.request, found);
  } else {
    answer = holdings_.QueryBill(soap.bill_type, soap.request, found);
  }
  res.set_content(material ? QueryMaterialAnswer(answer) : QueryBillAnswer(answer), kXml);
  Log(service, soap, soap.session_id, std::move(payload), found ? "held" : "not held", answer);
}

void Simulator::HandleUnknown(const httplib::Request& req, httplib::Response& res) {
  Fault(res, "unknown", SoapRequest{}, nlohmann::ordered_json(req.path), "soapenv:Client",
        "no such service: " + req.path);
  // Must follow Fault, which sets status 500.
  res.status = 404;
}

// Handles both a malformed request and --fault. When both apply, the parse error wins and the
// client is blamed.
void Simulator::CallFault(httplib::Response& res, std::string_view service, const SoapRequest& soap,
                          std::string_view raw_payload) {
  bool malformed = !soap.error.empty();
  Fault(res, service, soap, ParsePayload(raw_payload),
        malformed ? "soapenv:Client" : "soapenv:Server",
        malformed ? std::string_view{soap.error} : "internal server error (--fault)");
}

void Simulator::Fault(httplib::Response& res, std::string_view service, const SoapRequest& soap,
                      nlohmann::ordered_json payload, std::string_view code,
                      std::string_view text) {
  faults_.fetch_add(1);
  res.status = 500;
  res.set_content(FaultAnswer(code, text), kXml);
  Log(service, soap, soap.session_id, std::move(payload), "fault", text);
}

void Simulator::Log(std::string_view service, const SoapRequest& soap, std::string_view session,
                    nlohmann::ordered_json payload, std::string_view verdict,
                    std::string_view message) const {
  // Checked first so that no time text or JSON is built without a log.
  if (!log_.enabled()) {
    return;
  }
  log_.Write(nlohmann::ordered_json{{"time", NowText()},
                                    {"service", service},
                                    {"session", session},
                                    {"billType", soap.bill_type},
                                    {"payload", std::move(payload)},
                                    {"verdict", verdict},
                                    {"message", message}});
}

std::string Simulator::NewSession() {
  // Guards the counter and the generator as well as the set. The counter keeps ids distinct even
  // if the random part repeats: count 1 with random value 0xab gives "SIM-1-00000000000000ab".
  std::lock_guard<std::mutex> lock(sessions_mu_);
  std::string id = fmt::format("SIM-{}-{:016x}", ++session_count_, rng_());
  sessions_.insert(id);
  return id;
}

bool Simulator::SessionKnown(const std::string& id) const {
  std::lock_guard<std::mutex> lock(sessions_mu_);
  return sessions_.contains(id);
}

// The unconditional wait. With a --delay-number pattern it does nothing, and DelayFor alone
// decides.
void Simulator::Delay() const {
  if (opts_.delay_ms > 0 && !opts_.delay_number) {
    std::this_thread::sleep_for(std::chrono::milliseconds(opts_.delay_ms));
  }
}

void Simulator::DelayFor(const std::vector<std::string>& numbers) const {
  if (opts_.delay_ms <= 0) {
    return;
  }
  // Without a pattern this starts true, and || then never reaches the dereference of the empty
  // optional. With the pattern "^B", the numbers A1 and B2 wait because of B2; an empty list does
  // not wait.
  bool wait = !opts_.delay_number;
  for (const std::string& number : numbers) {
    wait = wait || std::regex_search(number, *opts_.delay_number);
  }
  if (wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(opts_.delay_ms));
  }
}

}  // namespace eas_sim
