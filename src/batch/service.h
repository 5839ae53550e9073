#pragma once

// The material resend batch: every spare-part master record in status 1 whose
// last synchronisation failed is sent again, one at a time.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bounded_queue.h"
#include "base/error.h"
#include "batch/metrics.h"
#include "batch/refusal_history.h"
#include "config/service_config.h"
#include "db/orm.h"
#include "logging/console_logger.h"
#include "synceas/context.h"
#include "synceas/outcome.h"
#include "synceas/read_ahead.h"

namespace batch {

inline constexpr std::size_t kResultQueueCapacity = 10;

// Whether the run has been asked to stop; read before each record.
using StopPredicate = std::function<bool()>;

class Service {
 public:
  // `stop` may be empty: the run is never stopped. With `read_ahead`, the
  // next record's document is read while the ERP works on the current one
  // (synceas/read_ahead.h); without it, each at its record's turn.
  Service(db::Dao d, synceas::Context ctx, logging::ConsoleLogger& console, StopPredicate stop,
          bool read_ahead = false);

  // Runs the batch once and returns the program's exit status
  // (base/exit_status.h): kExitOk after the pass, kExitUsageOrSelection when
  // the selection failed (its error text is then written on standard error),
  // kExitOutcomeNotKept when an outcome could not be kept (the reason on
  // standard error; no record is sent after that one). Each failed record
  // gives one console line at level error, "EasBatch() :<error>". Before
  // each record the stop predicate is read; once it says stop, no further
  // record is started (the one before has ended with its write-back) and
  // stopped() is true. A selected record whose write-back still waits in the
  // pending file is not sent again: it is skipped with a log line (INFO,
  // "EasBatch skipped, write-back pending", id). With the refusal backoff on
  // (SetRefusalBackoff), a record it holds back is counted in held_back and
  // gets no job, no line and no write-back.
  int EasBatch();

  // After EasBatch: what the pass did, and whether the stop predicate ended
  // the pass early.
  const BatchCounts& counts() const { return last_; }
  std::size_t handled() const { return static_cast<std::size_t>(last_.handled()); }
  bool stopped() const { return stopped_; }
  // Why the last pass did not complete (its exit status is not 0); "" else.
  const std::string& reason() const { return reason_; }

  // Turns the refusal backoff on (batch/refusal_history.h): a record in
  // `history` whose interval has not passed, or that is parked, is read
  // through its statement and sent only when what it would send differs
  // from what the ERP refused last; otherwise it is held back (counted, not
  // sent, nothing written back). Each verdict updates the history, which
  // EasBatch saves at its end, keeping only the records still selected.
  // `history` is loaded already and outlives the service; `clock` gives
  // seconds since the epoch.
  void SetRefusalBackoff(RefusalHistory* history, Clock clock);
  // After EasBatch with the backoff on: the history's figures; else nothing.
  std::optional<RefusalFigures> refusal_figures() const;

 private:
  // What a pass does with a selected row: sends it, or skips it for want of
  // a unit or because its write-back is pending.
  struct Row {
    enum What { kSend, kNoUnit, kPending } what;
    std::string key;  // the record's id as its decimal text; empty without a unit
    std::string why;  // kPending: why the gate holds it
  };

  // What a pass does with row `i` of the selection.
  Row Classify(const db::PartsList& selected, std::size_t i) const;
  // The key of the first record from `from` on that a pass would send, if any.
  std::optional<std::string> NextToSend(const db::PartsList& selected, std::size_t from) const;
  // Counts one record's result and reports a failure.
  void Count(const synceas::SyncResult& result);
  // With the backoff on: whether record `key` is held back this run.
  bool HoldBack(const std::string& key);
  // With the backoff on: the record's verdict into the history.
  void NoteVerdict(const std::string& key, const synceas::SyncResult& result);
  // With the backoff on: keeps the history of the selected records only and
  // saves it (a failure is reported, never fatal).
  void EndRefusals(const db::PartsList& selected);

  db::Dao d_;
  synceas::Context ctx_;
  logging::ConsoleLogger& console_;
  StopPredicate stop_;
  std::unique_ptr<synceas::ReadAhead> read_ahead_;  // null: each record read at its turn
  BatchCounts last_;                                // what the last pass did
  bool stopped_ = false;
  std::string reason_;
  RefusalHistory* refusals_ = nullptr;  // null: the backoff is off
  Clock clock_;
  int64_t new_refusals_ = 0;  // in the last pass
};

// Builds the service with the database access record (which opens the ORM
// handle from conf.DB), the run's context, its stop predicate and whether it
// reads ahead.
std::unique_ptr<Service> New(const config::Config& conf, synceas::Context ctx,
                             logging::ConsoleLogger& console, StopPredicate stop = {},
                             bool read_ahead = false);

// One job: synchronises record `key` as a spare-part master record and puts
// the dispatcher's result on `nch`. `ahead` as for EASBillSync.
void GoEas(const synceas::Context& ctx, const std::string& key,
           base::BoundedQueue<synceas::SyncResult>& nch, synceas::ReadAhead* ahead = nullptr);

}  // namespace batch
