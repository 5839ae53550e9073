#pragma once

// The material resend batch: every spare-part master record in status 1 whose
// last synchronisation failed is sent again, one at a time.

#include <memory>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "batch/metrics.h"
#include "config/service_config.h"
#include "db/orm.h"
#include "logging/console_logger.h"
#include "synceas/context.h"

namespace batch {

inline constexpr std::size_t kResultQueueCapacity = 10;
// Exit statuses of a run.
inline constexpr int kRunCompleted = 0;  // also when every record failed
inline constexpr int kSelectionFailedStatus = 2;

class Service {
 public:
  Service(db::Dao d, synceas::Context ctx, logging::ConsoleLogger& console)
      : d_(std::move(d)), ctx_(ctx), console_(console) {}

  // Runs the batch once and returns the program's exit status: 0 after the
  // pass, 2 when the selection failed (its error text is then written on
  // standard error). Each failed record gives one console line at level
  // error, "EasBatch() :<error>". `counts`, when given, receives what the
  // pass did.
  int EasBatch(BatchCounts* counts = nullptr);

 private:
  db::Dao d_;
  synceas::Context ctx_;
  logging::ConsoleLogger& console_;
};

// Builds the service with the database access record (which opens the ORM
// handle from conf.DB) and the run's context.
std::unique_ptr<Service> New(const config::Config& conf, synceas::Context ctx,
                             logging::ConsoleLogger& console);

// One job: synchronises record `id` as a spare-part master record and puts
// the dispatcher's result on `nch`.
void GoEas(const synceas::Context& ctx, const db::Arg& id, base::BoundedQueue<base::Error>& nch);

}  // namespace batch
