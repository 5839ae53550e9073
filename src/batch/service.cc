#include "batch/service.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/process.h"
#include "base/text.h"
#include "logging/console_logger.h"
#include "synceas/dispatcher.h"

namespace batch {

constexpr int kMaterialKind = 5;
constexpr std::string_view kStatusToSync = "1";
constexpr int kSelectionFailedStatus = 2;

std::unique_ptr<Service> New(const config::Config& conf) {
  auto http = std::make_shared<Client>();
  http->timeout = config::ClientTimeLimit(conf.Http);
  http->sapAuth = std::make_shared<Auth>(Auth{conf.Http.SapName, conf.Http.SapPwd});
  return std::make_unique<Service>(db::New(conf), std::move(http));
}

void GoEas(const std::string& id, base::BoundedQueue<base::Error>& nch) {
  (void)nch.Push(synceas::EASBillSync(kMaterialKind, db::Arg(id), kStatusToSync));
}

namespace {

// The thread the jobs run on, one after another. A thread started per record
// waited for a time slice on a busy machine (a new thread queues behind the
// running ones, a woken one does not), which cost more than the record's own
// round trips; a job still meets the batch only through the result queue.
class JobThread {
 public:
  explicit JobThread(base::BoundedQueue<base::Error>& nch)
      : nch_(nch), thread_([this] { Loop(); }) {}
  ~JobThread() {
    ids_.Close();
    thread_.join();
  }
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  // Starts the job for `id`; its result arrives on the result queue.
  void Start(std::string id) { (void)ids_.Push(std::move(id)); }

 private:
  void Loop() {
    while (std::optional<std::string> id = ids_.Pop()) GoEas(*id, nch_);
  }

  base::BoundedQueue<base::Error>& nch_;
  base::BoundedQueue<std::string> ids_{1};
  std::thread thread_;  // last: starts after the queues exist
};

}  // namespace

void Service::EasBatch() {
  base::BoundedQueue<base::Error> nch(kResultQueueCapacity);
  auto selected = d_.SelectResendParts();
  if (!selected.ok()) {
    (void)base::WriteAll(STDERR_FILENO, selected.error().text() + "\n");
    base::ExitProcess(kSelectionFailedStatus);
  }
  JobThread jobs(nch);
  for (const db::Parts& part : *selected) {
    if (part.Unit.empty()) continue;
    // One job at a time: the next starts only after this one's result arrived.
    jobs.Start(std::to_string(part.ID));
    std::optional<base::Error> result = nch.Pop();
    if (result && !result->ok()) logging::ConsoleError("EasBatch() :" + result->text());
  }
}

}  // namespace batch
