#include "synceas/outcome.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "base/text.h"
#include "synceas/dispatcher.h"
#include "synceas/msg_fitter.h"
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

// Those of each write-back table of the kind table, made once.
struct WriteBackStatements {
  std::string_view table;
  std::string issync;
  std::string msg;
};

const WriteBackStatements* StatementsFor(std::string_view table) {
  static const std::vector<WriteBackStatements> all = [] {
    std::vector<WriteBackStatements> v;
    for (const Kind& k : Kinds()) {
      if (std::none_of(v.begin(), v.end(), [&](const auto& s) { return s.table == k.table; })) {
        v.push_back({k.table, BuildIssync(k.table), BuildMsg(k.table)});
      }
    }
    return v;
  }();
  for (const WriteBackStatements& s : all) {
    if (s.table == table) return &s;
  }
  return nullptr;
}

// The statement for `table`; valid until the next call on this thread.
std::string_view IssyncStatement(std::string_view table) {
  if (const WriteBackStatements* s = StatementsFor(table)) return s->issync;
  thread_local std::string other;
  other = BuildIssync(table);
  return other;
}
std::string_view MsgStatement(std::string_view table) {
  if (const WriteBackStatements* s = StatementsFor(table)) return s->msg;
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

std::string_view KnownWriteBackTable(std::string_view table) {
  for (const Kind& k : Kinds()) {
    if (base::EqualFoldAscii(k.table, table)) return k.table;
  }
  return {};
}

std::string DescribeRequest(const JournalBill& bill) {
  // Made for every request of the batch: joined, not formatted.
  if (bill.bill_type.empty()) {
    return base::Concat({bill.table, " ", bill.key, " (material ", bill.numbers, ")"});
  }
  return base::Concat(
      {bill.table, " ", bill.key, " (bill type ", bill.bill_type, ": ", bill.numbers, ")"});
}

Outcomes::Outcomes(db::Engine& engine, logging::Log& log, base::Sink& out, PendingFile& pending,
                   Journal& journal, MsgFitter* fitter, Clock clock)
    : engine_(engine),
      log_(log),
      out_(out),
      pending_(pending),
      journal_(journal),
      fitter_(fitter),
      clock_(clock ? std::move(clock) : Clock(&SystemSeconds)) {}

int64_t Outcomes::Now() const { return clock_(); }

void Outcomes::Break(base::Error err) {
  log_.Error({"outcome not kept, nothing more is sent:", err});
  if (broken_.ok()) broken_ = std::move(err);
}

base::Result<ReplayReport> Outcomes::Open() {
  base::Result<std::vector<std::string>> notes = journal_.Open();
  if (!notes.ok()) return notes.error();
  for (const std::string& note : *notes) log_.Error({"journal:", note});
  for (const JournalEntry& e : journal_.entries()) {
    if (e.damaged_line != 0) {
      out_.Err(fmt::format(
          "damaged line {} of {} kept: it may name {} {}; check that document in the ERP, then "
          "remove the line",
          e.damaged_line, journal_.path(), e.bill.table.empty() ? "?" : e.bill.table,
          e.bill.key.empty() ? "?" : e.bill.key));
    } else if (e.state == JournalEntry::State::kInDoubt) {
      log_.Error({"in doubt: the ERP may hold", DescribeRequest(e.bill), "sent at", e.sent_at});
    }
  }
  return Replay();
}

base::Result<ReplayReport> Outcomes::Replay() {
  base::Result<PendingLoad> loaded = pending_.Load();
  if (!loaded.ok()) return loaded.error();
  for (const std::string& note : loaded->notes) log_.Error({"pending write-backs:", note});
  ReplayReport report;
  report.damaged = loaded->damaged.size();
  for (const DamagedPending& d : loaded->damaged) {
    const std::string text = fmt::format(
        "damaged line {} of {} kept: it may name {} {}; check that record in the ERP and the "
        "table, then remove the line",
        d.line.number, pending_.path(), d.table.empty() ? "?" : d.table,
        d.key.empty() ? "?" : d.key);
    log_.Error({"pending write-backs:", text});
    out_.Err(text);
  }
  std::vector<PendingWrite> keep;
  for (const PendingWrite& e : loaded->entries) {
    const std::string_view table = KnownWriteBackTable(e.table);
    base::Error err;
    if (table.empty()) {
      err = base::Error("table " + e.table + " is not a write-back table");
    } else if (e.what == PendingWrite::What::kIssync) {
      const std::array<db::Arg, 1> args{db::Arg(e.key)};
      err = WriteBack(IssyncStatement(table), args);
    } else {
      // Fitted like any failure text: a line written before the fitting
      // existed (or by hand) must not fail on the column's set or length.
      const std::string text = fitter_ != nullptr ? fitter_->Fit(table, e.msg) : e.msg;
      const std::array<db::Arg, 2> args{db::Arg(text), db::Arg(e.key)};
      err = WriteBack(MsgStatement(table), args);
    }
    if (err.ok()) {
      ++report.applied;
      continue;
    }
    report.unknown += table.empty() ? 1 : 0;
    log_.Error({"pending write-back kept", e.table, e.key, err});
    keep.push_back(e);
  }
  report.still = keep.size();
  if (report.applied > 0 || !loaded->notes.empty()) {
    if (base::Error err = pending_.Rewrite(keep); !err.ok()) {
      log_.Error({"pending write-backs not rewritten", err});
    }
  }
  if (!loaded->entries.empty() || !loaded->notes.empty()) {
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

base::Error Outcomes::BeforeRequest(const JournalBill& bill) {
  if (broken()) return broken_;
  if (base::Error err = journal_.Sent(bill, Now()); !err.ok()) {
    Break(err);
    return err;
  }
  if (notice_ == nullptr) return {};
  if (bill.bill_type.empty()) {
    notice_({bill.table, " ", bill.key, " (material ", bill.numbers, ")"});
  } else {
    notice_({bill.table, " ", bill.key, " (bill type ", bill.bill_type, ": ", bill.numbers, ")"});
  }
  return {};
}

void Outcomes::AfterRequest(const JournalBill& bill, erp::Delivery delivery, bool accepted) {
  base::Error err;
  if (accepted && bill.bill_type.empty()) {
    // A material is one request: its sent line stays until Record settles
    // the document, which saves a write per record of the batch. Should that
    // never happen, the material counts as in doubt and the batch sends it
    // again, as it sends every failed material again.
  } else if (accepted) {
    err = journal_.Accepted(bill, Now());
  } else if (delivery == erp::Delivery::kVerdict || delivery == erp::Delivery::kNotSent) {
    err = journal_.Refused(bill, Now());
  } else {
    // No answer, or one without a verdict (a gateway's error page, a fault,
    // a cut or garbled envelope): the ERP may hold the request all the same.
    log_.Error({delivery == erp::Delivery::kInDoubt ? "in doubt: no verdict came back for"
                                                    : "in doubt: the answer held no verdict for",
                DescribeRequest(bill)});
  }
  // An accepted request stays named in flight until Record has written its
  // outcome back: a second stop signal meanwhile leaves it unrecorded.
  if (!accepted) ClearNotice();
  if (!err.ok()) Break(err);
}

void Outcomes::ClearNotice() {
  if (notice_ != nullptr) notice_({});
}

void Outcomes::CarryInDoubt(std::string_view from_table, std::string_view from_key,
                            std::string_view bill_type, std::string_view to_table,
                            std::string_view to_key) {
  for (const JournalEntry& e : journal_.Of(from_table, from_key, JournalEntry::State::kInDoubt)) {
    if (e.bill.bill_type != bill_type) continue;
    const JournalBill carried{std::string(to_table), CanonicalKey(to_key), e.bill.bill_type,
                              e.bill.numbers};
    if (base::Error err = journal_.Sent(carried, e.sent_at); !err.ok()) Break(err);
  }
}

bool Outcomes::AcceptedBefore(const JournalBill& bill) const {
  for (const JournalEntry& e : journal_.Of(bill.table, bill.key, JournalEntry::State::kAccepted)) {
    if (e.bill.SameBill(bill)) return true;
  }
  return false;
}

bool Outcomes::Pending(std::string_view table, std::string_view key) const {
  return pending_.Contains(table, key);
}

std::vector<JournalEntry> Outcomes::InDoubt(std::string_view table, std::string_view key) const {
  return journal_.Of(table, key, JournalEntry::State::kInDoubt);
}

// An accepted outcome that the table does not show: kept in the pending file
// for the next run; when that fails too, the Outcomes break. Returns the
// write-back's error, wrapped.
base::Error Outcomes::Keep(std::string_view table, std::string_view record_id, std::string_view key,
                           const base::Error& db_err) {
  base::Error err = db_err.Wrap(fmt::format("write-back to {} failed for id {}", table, record_id));
  log_.Error({"EASBillSync write-back err", err});
  PendingWrite entry{std::string(table), std::string(record_id), PendingWrite::What::kIssync, {}};
  if (base::Error kept = pending_.Append(entry); !kept.ok()) {
    log_.Error({"EASBillSync write-back not kept", table, record_id, kept});
    out_.Out("EASBillSync write-back not kept " + kept.text());
    Break(base::Error(fmt::format(
        "the ERP accepted {} {} but it could be neither written back ({}) nor kept pending ({})",
        table, record_id, db_err.text(), kept.text())));
    return err;
  }
  log_.Info({"EASBillSync write-back pending", table, record_id, pending_.path()});
  if (base::Error done = journal_.Done(table, key, Now()); !done.ok()) Break(done);
  return err;
}

SyncResult Outcomes::Record(std::string_view table, std::string_view key,
                            const BuildResult& built) {
  if (!built.err.ok()) {
    log_.Info({"EASBillSync err", built.err});
    out_.Out("EASBillSync err " + built.err.text());
    const std::string text =
        fitter_ != nullptr ? fitter_->Fit(table, built.err.text()) : built.err.text();
    const std::array<db::Arg, 2> args{db::Arg(text), db::Arg(built.record_id)};
    if (base::Error db_err = WriteBack(MsgStatement(table), args); !db_err.ok()) {
      log_.Error(
          {"EASBillSync write-back err",
           db_err.Wrap(fmt::format("write-back to {} failed for id {}", table, built.record_id))});
    }
    ClearNotice();
    Fate fate = Fate::kFailed;
    if (built.delivery == erp::Delivery::kInDoubt || built.delivery == erp::Delivery::kNoVerdict) {
      fate = Fate::kInDoubt;
    }
    if (built.delivery == erp::Delivery::kVerdict) fate = Fate::kRefused;
    return {built.err, fate};
  }
  base::Error db_err;
  {
    Transaction tx(engine_, log_);
    if (built.has_record()) {
      const std::array<db::Arg, 1> args{db::Arg(built.record_id)};
      db_err = tx.Exec(IssyncStatement(table), args);
    }
    base::Error commit = tx.Finish();
    if (db_err.ok()) db_err = commit;
  }
  if (db_err.ok()) {
    if (base::Error done = journal_.Done(table, key, Now()); !done.ok()) Break(done);
    ClearNotice();
    return {{}, Fate::kAccepted};
  }
  if (!built.has_record()) {
    ClearNotice();
    return {db_err, Fate::kFailed};
  }
  base::Error kept = Keep(table, built.record_id, key, db_err);
  ClearNotice();
  return {kept, Fate::kFailed};
}

base::Error Outcomes::MarkAccepted(std::string_view table, std::string_view record_id,
                                   std::string_view key) {
  const std::array<db::Arg, 1> args{db::Arg(std::string(record_id))};
  Transaction tx(engine_, log_);
  base::Error update = tx.Exec(IssyncStatement(table), args);
  if (!update.ok()) out_.Out("__error: " + update.text());
  base::Error finish = tx.Finish();
  base::Error result = update.ok() ? finish : update;
  if (result.ok()) {
    if (base::Error done = journal_.Done(table, key, Now()); !done.ok()) Break(done);
    return {};
  }
  (void)Keep(table, record_id, key, result);
  return result;
}

}  // namespace synceas
