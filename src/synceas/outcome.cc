#include "synceas/outcome.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "base/text.h"
#include "synceas/gate.h"
#include "synceas/kinds.h"
#include "synceas/msg_fitter.h"
#include "synceas/record_line.h"
#include "synceas/transaction.h"

namespace synceas {
namespace {

// The write-back statements, the only place that writes them.
std::string BuildIssync(std::string_view table) {
  return base::Concat({"update ", table, " set issync = 1 where id =?"});
}
std::string BuildMsg(std::string_view table) {
  return base::Concat({"update ", table, " set msg = ? where id =?"});
}

const TableWrites* StatementsFor(std::string_view table) {
  for (const TableWrites& s : WrittenTables()) {
    if (s.table == table) return &s;
  }
  return nullptr;
}

// The statement for `table`; valid until the next call on this thread.
std::string_view IssyncStatement(std::string_view table) {
  if (const TableWrites* s = StatementsFor(table)) return s->issync;
  thread_local std::string other;
  other = BuildIssync(table);
  return other;
}
std::string_view MsgStatement(std::string_view table) {
  if (const TableWrites* s = StatementsFor(table)) return s->msg;
  thread_local std::string other;
  other = BuildMsg(table);
  return other;
}

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const std::vector<TableWrites>& WrittenTables() {
  static const std::vector<TableWrites> all = [] {
    std::vector<TableWrites> v;
    for (const Kind& k : Kinds()) {
      if (std::none_of(v.begin(), v.end(), [&](const auto& s) { return s.table == k.table; })) {
        v.push_back({k.table, BuildIssync(k.table), BuildMsg(k.table)});
      }
    }
    return v;
  }();
  return all;
}

std::string DescribeRequest(const LedgerRequest& r) {
  // Made for every request of the batch: joined, not formatted.
  if (r.material()) {
    return base::Concat({r.table, " ", r.key, " (material ", r.JoinedNumbers(), ")"});
  }
  return base::Concat(
      {r.table, " ", r.key, " (bill type ", r.bill_type, ": ", r.JoinedNumbers(), ")"});
}

Outcomes::Outcomes(db::Engine& engine, logging::Log& log, base::Sink& out, Ledger& ledger,
                   MsgFitter* fitter, Clock clock)
    : engine_(engine),
      log_(log),
      out_(out),
      ledger_(ledger),
      fitter_(fitter),
      clock_(clock ? std::move(clock) : Clock(&SystemSeconds)) {}

int64_t Outcomes::Now() const { return clock_(); }

void Outcomes::Break(base::Error err) {
  log_.Error({"outcome not kept, nothing more is sent:", err});
  if (broken_.ok()) broken_ = std::move(err);
}

base::Result<ReplayReport> Outcomes::Open(std::span<const std::string_view> tables) {
  // The msg columns are read now, once per table, and not inside a write-back.
  if (fitter_ != nullptr) {
    for (const std::string_view t : tables) fitter_->Prepare(t);
  }
  base::Result<std::vector<std::string>> notes = ledger_.Open(Now());
  if (!notes.ok()) return notes.error();
  for (const std::string& note : *notes) log_.Error({"journal:", note});
  for (const DamagedLine& d : ledger_.damaged()) {
    out_.Err(fmt::format("damaged line {} of {} kept: it may name {} {}; ask the ERP with {}",
                         d.number, d.file, d.table.empty() ? "?" : d.table,
                         d.key.empty() ? "?" : d.key, LookupThenResolve(d.table, d.key, "")));
  }
  for (const BillGroup& g : GroupBills(ledger_.BillsInDoubt())) {
    const LedgerRequest r{g.first->table, g.first->key, g.first->bill_type, {g.numbers}};
    log_.Error({"in doubt: the ERP may hold", DescribeRequest(r), "sent at", g.first->at});
  }
  for (const MaterialState* m : ledger_.MaterialsInDoubt()) {
    const LedgerRequest r{m->table, m->key, "", {m->number}};
    log_.Error({"in doubt: the ERP may hold", DescribeRequest(r), "sent at", m->sent_at});
  }
  return Replay();
}

ReplayReport Outcomes::Replay() {
  ReplayReport report;
  report.damaged = ledger_.damaged().size();
  // Copied: settling an entry changes the ledger's maps.
  std::vector<WaitingWrite> waiting;
  for (const WaitingWrite* w : ledger_.WaitingWrites()) waiting.push_back(*w);
  for (const WaitingWrite& w : waiting) {
    const std::string_view table = KnownWriteBackTable(w.table);
    base::Error err;
    if (table.empty()) {
      err = base::Error("table " + w.table + " is not a write-back table");
    } else if (w.what == WaitingWrite::What::kIssync) {
      const std::array<db::Arg, 1> args{db::Arg(w.record_id)};
      err = WriteBack(IssyncStatement(table), args);
    } else {
      // Fitted like any failure text: a line written before the fitting
      // existed (or by hand) must not fail on the column's set or length.
      const std::string text = fitter_ != nullptr ? fitter_->Fit(table, w.msg) : w.msg;
      const std::array<db::Arg, 2> args{db::Arg(text), db::Arg(w.record_id)};
      err = WriteBack(MsgStatement(table), args);
    }
    if (err.ok()) {
      ++report.applied;
      if (base::Error done = ledger_.Done(w.table, w.key, Now()); !done.ok()) {
        log_.Error({"pending write-back applied, not settled in the journal", done});
      }
      continue;
    }
    report.unknown += table.empty() ? 1 : 0;
    log_.Error({"pending write-back kept", w.table, w.record_id, err});
    ++report.still;
  }
  if (!waiting.empty()) {
    log_.Info({fmt::format("applied {} pending write-backs, {} still pending", report.applied,
                           report.still)});
  }
  return report;
}

base::Error Outcomes::WriteBack(std::string_view sql, std::span<const db::Arg> args) {
  Transaction tx(engine_, log_);
  base::Error err = tx.Exec(sql, args);
  base::Error commit = tx.Finish();
  return err.ok() ? commit : err;
}

base::Error Outcomes::BeforeRequest(const LedgerRequest& r) {
  if (broken()) return broken_;
  // A bill's entry reaches the disk before the bill goes out: a power loss
  // must not forget a bill the ERP may hold. A material in doubt is sent
  // again anyway.
  if (base::Error err = ledger_.Sent(r, Now(), !r.material()); !err.ok()) {
    Break(err);
    return err;
  }
  if (notice_ == nullptr) return {};
  const std::string numbers = r.JoinedNumbers();
  if (r.material()) {
    notice_({r.table, " ", r.key, " (material ", numbers, ")"});
  } else {
    notice_({r.table, " ", r.key, " (bill type ", r.bill_type, ": ", numbers, ")"});
  }
  return {};
}

void Outcomes::AfterRequest(const LedgerRequest& r, erp::Delivery delivery, bool accepted) {
  base::Error err;
  if (accepted && r.material()) {
    // A material is one request: its acceptance goes to the ledger with its
    // write-back (Record), which saves a write per record of the batch.
  } else if (accepted) {
    err = ledger_.Accepted(r, Now());
  } else if (!erp::LeftInDoubt(delivery)) {
    // Refused by a verdict, or never sent.
    err = ledger_.Refused(r, Now());
  } else {
    // No answer, or one without a verdict (a gateway's error page, a fault,
    // a cut or garbled envelope): the ERP may hold the request all the same.
    log_.Error({delivery == erp::Delivery::kInDoubt ? "in doubt: no verdict came back for"
                                                    : "in doubt: the answer held no verdict for",
                DescribeRequest(r)});
  }
  // An accepted request stays named in flight until Record has written its
  // outcome back: a second stop signal meanwhile leaves it unrecorded.
  if (!accepted) ClearNotice();
  if (!err.ok()) Break(err);
}

void Outcomes::ClearNotice() {
  if (notice_ != nullptr) notice_({});
}

// An accepted outcome that the table does not show: it waits in the ledger,
// durably, for the next run; when that fails, the Outcomes break. Returns
// the write-back's error, wrapped.
base::Error Outcomes::Keep(const WaitingWrite& w, bool written, const base::Error& db_err) {
  base::Error err =
      db_err.Wrap(fmt::format("write-back to {} failed for id {}", w.table, w.record_id));
  log_.Error({"EASBillSync write-back err", err});
  base::Error kept;
  if (written) {
    kept = ledger_.Sync();
    if (kept.ok()) ledger_.Remember(w);
  } else {
    kept = ledger_.Wait(w, true);
  }
  if (!kept.ok()) {
    log_.Error({"EASBillSync write-back not kept", w.table, w.record_id, kept});
    out_.Err("EASBillSync write-back not kept " + kept.text());
    Break(base::Error(fmt::format(
        "the ERP accepted {} {} but it could be neither written back ({}) nor kept pending ({})",
        w.table, w.record_id, db_err.text(), kept.text())));
    return err;
  }
  log_.Info({"EASBillSync write-back pending", w.table, w.record_id, ledger_.path()});
  return err;
}

// The acceptance of a document into the ledger, then its write-back.
base::Error Outcomes::RecordAccepted(std::string_view table, std::string_view record_id,
                                     std::string_view key, bool say_error) {
  const WaitingWrite w{std::string(table),
                       CanonicalKey(key),
                       std::string(record_id),
                       WaitingWrite::What::kIssync,
                       {},
                       Now()};
  // Written first, so that a process ended before the write-back leaves the
  // acceptance to be written back at the next start, not a document in doubt.
  const base::Error waited = ledger_.Wait(w, false, false);
  base::Error db_err;
  {
    Transaction tx(engine_, log_);
    const std::array<db::Arg, 1> args{db::Arg(w.record_id)};
    db_err = tx.Exec(IssyncStatement(table), args);
    if (!db_err.ok() && say_error) out_.Out("__error: " + db_err.text());
    base::Error commit = tx.Finish();
    if (db_err.ok()) db_err = commit;
  }
  if (db_err.ok()) {
    if (base::Error done = ledger_.Done(table, key, Now()); !done.ok()) Break(done);
    return {};
  }
  return Keep(w, waited.ok(), db_err);
}

SyncResult Outcomes::Record(std::string_view table, std::string_view key,
                            const BuildResult& built) {
  if (built.held) {
    ClearNotice();
    return {built.err, Fate::kHeld};
  }
  if (broken()) {
    // What the ledger could not keep is no failure of the document: it is
    // reported by the run, never written into the document's msg.
    ClearNotice();
    return {built.err.ok() ? broken_ : built.err, Fate::kFailed};
  }
  if (!built.err.ok()) {
    // Fitted first: a table whose column was not read at Open is read now,
    // outside the write-back's transaction.
    const std::string text =
        fitter_ != nullptr ? fitter_->Fit(table, built.err.text()) : built.err.text();
    {
      Transaction tx(engine_, log_);
      log_.Info({"EASBillSync err", built.err});
      out_.Out("EASBillSync err " + built.err.text());
      const std::array<db::Arg, 2> args{db::Arg(text), db::Arg(built.record_id)};
      base::Error db_err = tx.Exec(MsgStatement(table), args);
      base::Error commit = tx.Finish();
      if (db_err.ok()) db_err = commit;
      if (!db_err.ok()) {
        log_.Error({"EASBillSync write-back err",
                    db_err.Wrap(
                        fmt::format("write-back to {} failed for id {}", table, built.record_id))});
      }
    }
    ClearNotice();
    Fate fate = Fate::kFailed;
    if (erp::LeftInDoubt(built.delivery)) {
      fate = Fate::kInDoubt;
    }
    if (built.delivery == erp::Delivery::kVerdict) fate = Fate::kRefused;
    return {built.err, fate};
  }
  if (!built.has_record()) {
    // Nothing to write back: the transaction is begun and committed empty.
    Transaction tx(engine_, log_);
    base::Error commit = tx.Finish();
    if (commit.ok()) {
      if (base::Error done = ledger_.Done(table, key, Now()); !done.ok()) Break(done);
    }
    ClearNotice();
    return {commit, commit.ok() ? Fate::kAccepted : Fate::kFailed};
  }
  const base::Error err = RecordAccepted(table, built.record_id, key, false);
  ClearNotice();
  return {err, err.ok() ? Fate::kAccepted : Fate::kFailed};
}

base::Error Outcomes::Decided(std::string_view table, std::string_view record_id,
                              std::string_view key) {
  const WaitingWrite w{std::string(table),
                       CanonicalKey(key),
                       std::string(record_id),
                       WaitingWrite::What::kIssync,
                       {},
                       Now()};
  base::Error err = ledger_.Wait(w, true, false);
  if (!err.ok()) Break(err);
  return err;
}

base::Error Outcomes::MarkAccepted(std::string_view table, std::string_view record_id,
                                   std::string_view key) {
  return RecordAccepted(table, record_id, key, true);
}

}  // namespace synceas
