#pragma once

// The outcome of a document, decided, kept and replayed in one place, with
// the ledger (synceas/ledger.h) as its memory: a request is written to the
// ledger before it goes out and settled after; an accepted document is
// written back in one transaction (issync = 1) after its acceptance is in the
// ledger, so that a process ended in between writes it back at the next
// start; a write-back that fails waits in the ledger meanwhile, durably, and
// the document is not sent again. When a state cannot be recorded (the
// ledger cannot be written, or was removed or replaced during the run), the
// Outcomes turn broken(): nothing more may be sent in this run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/sink.h"
#include "db/engine.h"
#include "erp/http_post.h"
#include "logging/log.h"
#include "synceas/ledger.h"

namespace synceas {

class MsgFitter;

// How a document's synchronisation ended.
enum class Fate {
  kAccepted,  // the ERP accepted it (its write-back may still be pending)
  kRefused,   // the ERP answered with a refusal
  kFailed,    // it failed on the way: database, session, transport before the request
  kInDoubt,   // the request was written and no verdict came back (none, or an answer without one)
  kHeld,      // not sent: in doubt, or its accepted outcome waits for its write-back
};

// A builder's outcome: the key of the record written back (the `id` of the
// document's first row, or the material's own key; "" when the builder failed
// before reading it), the error, if any, and how far its last request got.
struct BuildResult {
  std::string record_id;
  base::Error err;
  erp::Delivery delivery = erp::Delivery::kNotSent;
  bool held = false;  // the gate stopped it: nothing was sent, nothing is written back

  bool has_record() const { return !record_id.empty(); }
};

// What the dispatcher returns for one document.
struct SyncResult {
  base::Error err;
  Fate fate = Fate::kAccepted;
  // A material the ERP refused: its number and the digest of the JSON it
  // refused (synceas/material_digest.h); empty otherwise.
  std::string refused_number{};
  std::string refused_digest{};
};

// What Replay did with the write-backs waiting in the ledger.
struct ReplayReport {
  std::size_t applied = 0;  // committed and settled
  std::size_t still = 0;    // kept: failed again, or naming an unknown table
  std::size_t unknown = 0;  // of `still`: naming a table outside the kind table
  std::size_t damaged = 0;  // damaged ledger lines kept for an operator
};

class Outcomes {
 public:
  // Seconds since the epoch, for the journal's times.
  using Clock = std::function<int64_t()>;

  // `fitter` makes failure texts fit the msg column (null: written as they
  // are). Nothing is read until Open.
  Outcomes(db::Engine& engine, logging::Log& log, base::Sink& out, Ledger& ledger,
           MsgFitter* fitter = nullptr, Clock clock = {});
  ~Outcomes() = default;
  Outcomes(const Outcomes&) = delete;
  Outcomes& operator=(const Outcomes&) = delete;
  Outcomes(Outcomes&&) = delete;
  Outcomes& operator=(Outcomes&&) = delete;

  // At the start of a run that sends, under the run lock: reads the msg
  // column of each table in `tables` (the tables this run writes failures
  // to), opens the ledger (logging each note at ERROR; each damaged line also
  // on standard error) and applies the write-backs waiting in it (Replay).
  // Errors: the ledger cannot be read or written; nothing was applied or sent
  // then.
  base::Result<ReplayReport> Open(std::span<const std::string_view> tables = {});

  // Applies the write-backs waiting in the ledger, each in a transaction of
  // its own; one that commits is settled (a row that no longer exists counts
  // as applied), one that fails or names an unknown table stays. Logs
  // "applied N pending write-backs, M still pending" at INFO when any waited.
  ReplayReport Replay();

  // Before a request: its ledger entry (made durable for a bill). An error
  // (the ledger cannot be written, or was removed or replaced) turns the
  // Outcomes broken; the request must not be sent.
  base::Error BeforeRequest(const LedgerRequest& r);
  // After the request: an accepted bill is marked accepted (a material waits
  // for Record), one the ERP refused by its verdict or one that never left
  // is forgotten; a request in doubt (no answer, or an answer without a
  // verdict) stays. A ledger that cannot be written turns the Outcomes broken.
  void AfterRequest(const LedgerRequest& r, erp::Delivery delivery, bool accepted);

  // Writes the document's outcome back to `table` for the builder's record
  // in one transaction and decides its fate. A request the gate held: nothing
  // is written (kHeld). A broken ledger: nothing is written; the run stops. A
  // failure: BEGIN, "EASBillSync err" logged and printed, its text (fitted to
  // the column) into msg, COMMIT; a failed write-back of a failure is only
  // logged. A success: its acceptance into the ledger, then issync = 1; when
  // that or its commit fails, the outcome waits in the ledger (durably) and
  // the database's error is returned; when it cannot be kept, the Outcomes
  // turn broken. `key` is the key the document was read with.
  SyncResult Record(std::string_view table, std::string_view key, const BuildResult& built);
  // Enters an accepted document's outcome in the ledger, durably, before its
  // write-back (Record) comes: a process ended in between writes it back at
  // the next start. An error (the ledger cannot be written) turns the
  // Outcomes broken.
  base::Error Decided(std::string_view table, std::string_view record_id, std::string_view key);
  // Marks one accepted document synchronised in a transaction of its own
  // ("update <table> set issync = 1 where id =?"), as Record does for a
  // success; "__error: <text>" on standard output when the update fails.
  base::Error MarkAccepted(std::string_view table, std::string_view record_id,
                           std::string_view key);

  // Whether an outcome could not be kept: nothing more may be sent.
  bool broken() const { return !broken_.ok(); }
  const base::Error& broken_reason() const { return broken_; }
  // Requests in doubt in the ledger, damaged ledger lines, write-backs waiting.
  std::size_t in_doubt() const { return ledger_.InDoubtCount(); }
  std::size_t damaged() const { return ledger_.damaged().size(); }
  std::size_t waiting() const { return ledger_.WaitingWrites().size(); }

  // Told the request in flight, as the pieces of "parts 101 (material
  // M-101)" (DescribeRequest's text), before it is written, and no piece once
  // its outcome is recorded (an accepted request stays named until its
  // write-back is done): a process ended meanwhile leaves it in doubt. Called on
  // the sending thread, for every request: pieces, so that nothing is
  // allocated for it.
  using InFlightNotice = void (*)(std::initializer_list<std::string_view> request);
  void SetInFlightNotice(InFlightNotice notice) { notice_ = notice; }

  const Ledger& ledger() const { return ledger_; }

 private:
  base::Error WriteBack(std::string_view sql, std::span<const db::Arg> args);
  base::Error Keep(const WaitingWrite& w, bool written, const base::Error& db_err);
  base::Error RecordAccepted(std::string_view table, std::string_view record_id,
                             std::string_view key, bool say_error);
  void Break(base::Error err);
  void ClearNotice();
  int64_t Now() const;

  db::Engine& engine_;
  logging::Log& log_;
  base::Sink& out_;
  Ledger& ledger_;
  MsgFitter* fitter_;
  Clock clock_;
  InFlightNotice notice_ = nullptr;
  base::Error broken_;
};

// The statements that write an outcome back to one table, as Record sends them.
struct TableWrites {
  std::string_view table;
  std::string issync;  // "update <table> set issync = 1 where id =?"
  std::string msg;     // "update <table> set msg = ? where id =?"
};
// Those of every table easync writes (each table of the kind table once).
const std::vector<TableWrites>& WrittenTables();

// "parts 101 (material M-101)" or "bigpartUse 2001 (bill type 006:
// LY-RK,LY-RK-1)": a request as operators are told of it.
std::string DescribeRequest(const LedgerRequest& r);

}  // namespace synceas
