#include "batch/service.h"

#include <unistd.h>

#include <optional>
#include <string>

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

int Service::EasBatch(BatchCounts* counts) {
  BatchCounts ignored;
  BatchCounts& n = counts != nullptr ? *counts : ignored;
  base::BoundedQueue<base::Error> nch(kResultQueueCapacity);
  auto selected = d_.SelectResendParts();
  if (!selected.ok()) {
    (void)base::WriteAll(STDERR_FILENO, selected.error().text() + "\n");
    return kSelectionFailedStatus;
  }
  n.selected = static_cast<int64_t>(selected->size());
  for (const db::Parts& part : *selected) {
    if (part.Unit.empty()) {
      ++n.skipped;
      continue;
    }
    // One job at a time: the next starts only after this one's result
    // arrived. The job runs on this thread, as the batch waits for it anyway:
    // a thread started per record waited for a time slice on a busy machine
    // (more than the record's own round trips), and even a kept job thread
    // cost two context switches per record. The job still reports only
    // through the result queue.
    GoEas(std::to_string(part.ID), nch);
    std::optional<base::Error> result = nch.Pop();
    const bool accepted = result && result->ok();
    ++(accepted ? n.accepted : n.refused);
    if (result && !result->ok()) logging::ConsoleError("EasBatch() :" + result->text());
  }
  return 0;
}

}  // namespace batch
