#pragma once

// The outcome of a document, decided, kept and replayed in one place.
//
// A document (a material, or a bill document of one or more requests) moves
// through these states:
//   sent      a journal line is written before each request (Journal);
//   decided   the ERP gave a verdict; it is written back in one transaction:
//             issync = 1, or the failure text in msg (Record);
//   pending   the ERP accepted it and the write-back failed: the verdict waits
//             in the pending file and is applied at the next start (Replay);
//             meanwhile the document is not sent again;
//   in doubt  a request was written and no verdict came back: its journal
//             line stays; a bill document in doubt is not sent again unless
//             the operator forces it, a material keeps the batch's resend
//             rule and is counted;
//   partly accepted
//             a document of several requests remembers which the ERP
//             accepted, so that a retry sends only the rest.
// When a state cannot be recorded (the journal or the pending file cannot be
// written while the write-back failed too), the Outcomes turn broken():
// nothing more may be sent in this run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/sink.h"
#include "db/engine.h"
#include "erp/http_post.h"
#include "logging/log.h"
#include "synceas/journal.h"
#include "synceas/pending_file.h"

namespace synceas {

class MsgFitter;

// How a document's synchronisation ended.
enum class Fate {
  kAccepted,  // the ERP accepted it (its write-back may still be pending)
  kRefused,   // the ERP answered with a refusal
  kFailed,    // it failed on the way: database, session, transport before the request
  kInDoubt,   // the request was written and no verdict came back (none, or an answer without one)
};

// A builder's outcome: the key of the record written back (the `id` of the
// document's first row, or the material's own key; "" when the builder failed
// before reading it), the error, if any, and how far its last request got.
struct BuildResult {
  std::string record_id;
  base::Error err;
  erp::Delivery delivery = erp::Delivery::kNotSent;

  bool has_record() const { return !record_id.empty(); }
};

// What the dispatcher returns for one document.
struct SyncResult {
  base::Error err;
  Fate fate = Fate::kAccepted;
};

// What Replay did with the pending file.
struct ReplayReport {
  std::size_t applied = 0;  // committed and dropped from the file
  std::size_t still = 0;    // kept: failed again, or naming an unknown table
  std::size_t unknown = 0;  // of `still`: naming a table outside the kind table
  std::size_t damaged = 0;  // damaged lines kept in the file for an operator
};

class Outcomes {
 public:
  // Seconds since the epoch, for the journal's times.
  using Clock = std::function<int64_t()>;

  // `fitter` makes failure texts fit the msg column (null: written as they
  // are). Nothing is read until Open.
  Outcomes(db::Engine& engine, logging::Log& log, base::Sink& out, PendingFile& pending,
           Journal& journal, MsgFitter* fitter = nullptr, Clock clock = {});
  ~Outcomes() = default;
  Outcomes(const Outcomes&) = delete;
  Outcomes& operator=(const Outcomes&) = delete;
  Outcomes(Outcomes&&) = delete;
  Outcomes& operator=(Outcomes&&) = delete;

  // At the start of a run that sends, under the run lock: opens the journal
  // (logging each note at ERROR) and applies the pending file (Replay).
  // Errors: the journal or the pending file cannot be read or the journal
  // cannot be written; nothing was applied or sent then.
  base::Result<ReplayReport> Open();

  // Applies the pending write-backs: loads the file (each torn line logged at
  // ERROR, each damaged line at ERROR and on standard error with how to
  // resolve it), runs each entry in a transaction of its own, rewrites the
  // file with the entries that failed or name an unknown table and the
  // damaged lines, and logs "applied N pending write-backs, M still pending"
  // at INFO when the file had anything in it. A row that no longer exists
  // counts as applied. A failed rewrite is logged at ERROR (the applied
  // entries are applied again next time, which is harmless).
  base::Result<ReplayReport> Replay();

  // Before a request for `bill` is written: its journal line. An error (the
  // journal cannot be written) turns the Outcomes broken; the request must
  // not be sent.
  base::Error BeforeRequest(const JournalBill& bill);
  // After the request: an accepted bill request is marked accepted (a
  // material's line waits for Record), one the ERP refused by its verdict or
  // one that never left is settled; a request in doubt (no answer, or an
  // answer without a verdict) leaves its line. A journal that cannot be
  // written turns the Outcomes broken.
  void AfterRequest(const JournalBill& bill, erp::Delivery delivery, bool accepted);
  // Copies the requests of bill type `bill_type` that are in doubt for the
  // document (`from_table`, `from_key`) to the document (`to_table`,
  // `to_key`): a transfer's issue side, whose transfer is recorded on its
  // own bill's verdict, stays in doubt as the issue document it is. An
  // error (the journal cannot be written) turns the Outcomes broken.
  void CarryInDoubt(std::string_view from_table, std::string_view from_key,
                    std::string_view bill_type, std::string_view to_table, std::string_view to_key);
  // Whether the ERP accepted exactly this request of the document earlier.
  bool AcceptedBefore(const JournalBill& bill) const;

  // Writes the document's outcome back to `table` for the builder's record
  // in one transaction and decides its fate. A failure: its text (fitted to
  // the column) into msg, "EASBillSync err <text>" on standard output and
  // logged; a failed write-back of a failure is only logged. A success:
  // issync = 1; when that or its commit fails, the outcome is kept in the
  // pending file and the database's error is returned; when it cannot be
  // kept either, the Outcomes turn broken. A recorded success settles the
  // document's journal lines (`key` is the key it was read with).
  SyncResult Record(std::string_view table, std::string_view key, const BuildResult& built);
  // Marks one accepted document synchronised in a transaction of its own
  // ("update <table> set issync = 1 where id =?"), as Record does for a
  // success; "__error: <text>" on standard output when the update fails.
  base::Error MarkAccepted(std::string_view table, std::string_view record_id,
                           std::string_view key);

  // Whether the record's accepted outcome waits in the pending file (or a
  // damaged line of it may name the record).
  bool Pending(std::string_view table, std::string_view key) const;
  // The requests of a document that are in doubt.
  std::vector<JournalEntry> InDoubt(std::string_view table, std::string_view key) const;

  // Whether an outcome could not be kept: nothing more may be sent.
  bool broken() const { return !broken_.ok(); }
  const base::Error& broken_reason() const { return broken_; }
  // Requests in doubt in the journal, and damaged lines of the pending file.
  std::size_t in_doubt() const { return journal_.InDoubtCount(); }
  std::size_t damaged_pending() const { return pending_.damaged().size(); }

  // Told the request in flight, as the pieces of "parts 101 (material
  // M-101)" (DescribeRequest's text), before it is written, and no piece once
  // its outcome is recorded (an accepted request stays named until its
  // write-back is done): a process ended meanwhile leaves it in doubt. Called on
  // the sending thread, for every request: pieces, so that nothing is
  // allocated for it.
  using InFlightNotice = void (*)(std::initializer_list<std::string_view> request);
  void SetInFlightNotice(InFlightNotice notice) { notice_ = notice; }

  const PendingFile& pending_file() const { return pending_; }
  const Journal& journal() const { return journal_; }

 private:
  base::Error WriteBack(std::string_view sql, std::span<const db::Arg> args);
  base::Error Keep(std::string_view table, std::string_view record_id, std::string_view key,
                   const base::Error& db_err);
  void Break(base::Error err);
  void ClearNotice();
  int64_t Now() const;

  db::Engine& engine_;
  logging::Log& log_;
  base::Sink& out_;
  PendingFile& pending_;
  Journal& journal_;
  MsgFitter* fitter_;
  Clock clock_;
  InFlightNotice notice_ = nullptr;
  base::Error broken_;
};

// The kind table's spelling of a write-back table (compared without regard
// to case), or empty when the kind table has no such table: a pending entry
// naming it is never executed.
std::string_view KnownWriteBackTable(std::string_view table);

// "parts 101 (material M-101)" or "bigpartUse 2001 (bill type 006:
// LY-RK,LY-RK-1)": a request as operators are told of it.
std::string DescribeRequest(const JournalBill& bill);

}  // namespace synceas
