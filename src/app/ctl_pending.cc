/*
 * Reports what is still to be synchronised from two sources: CountPending takes counts from the
 * database, and OutcomeFiles brings what the runtime files recorded. RunPending counts first, then
 * hands both to PendingText or PendingJson, which read the same ledger lists and differ in form.
 * Bills of one document are gathered through GroupBills in both forms. Nothing here changes the
 * database or the files, so the output is a snapshot.
 */
#include "app/ctl_pending.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "app/ctl_refused.h"
#include "app/ctl_sync.h"
#include "base/exit_status.h"
#include "synceas/dispatcher.h"
#include "synceas/gate.h"

namespace app {
namespace {

// from_chars leaves n untouched when no digits can be read, so the starting 0 is the result for an
// empty text.
int64_t Count(const std::string& text) {
  int64_t n = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), n);  // NULL (no rows) reads 0
  return n;
}

base::Result<PendingTable> CountTable(db::Engine& engine, std::string_view table) {
  // The table name is formatted in because a placeholder can't stand for an identifier; it must
  // come from the kind table, never from user input. SUM adds 1 for each row where the condition
  // holds: msg values NULL, '' and 'timeout' give 0 + 0 + 1 = 1. Over no rows SUM yields NULL
  // while COUNT yields 0.
  const std::string sql = fmt::format(
      "SELECT COUNT(*) AS unsynchronised, SUM(msg IS NOT NULL AND msg <> '') AS with_failure "
      "FROM `{}` WHERE issync = ?",
      table);
  const std::array<db::Arg, 1> args{db::Arg(int64_t{0})};
  auto rows = engine.Query(sql, args);
  if (!rows.ok()) return rows.error().Wrap(std::string(table));
  PendingTable t{std::string(table), 0, 0};
  if (!rows->empty()) {
    t.unsynchronised = Count(rows->front().Get("unsynchronised"));
    t.with_failure = Count(rows->front().Get("with_failure"));
  }
  return t;
}

}  // namespace

base::Result<PendingCounts> CountPending(const db::Dao& dao, db::Engine& engine) {
  PendingCounts c;
  auto selected = dao.SelectResendParts();
  if (!selected.ok()) return selected.error();
  for (const db::Parts& part : *selected) {
    ++c.selected;
    // The batch leaves a record with an empty unit alone.
    if (part.Unit.empty()) ++c.skipped;
  }
  // With 10 rows selected and 2 of them without a unit, skipped is 2 and to_send is 8.
  c.to_send = c.selected - c.skipped;
  std::set<std::string_view> seen;
  for (const synceas::Kind& k : synceas::Kinds()) {
    // Kinds with an empty bill type are passed over before their table is noted as seen. For the
    // others, insert reports false on a repeated table, so a table shared by several kinds is
    // counted once, at the place of its first kind.
    if (k.bill_type.empty() || !seen.insert(k.table).second) continue;  // documents only
    auto t = CountTable(engine, k.table);
    // One failing table fails the whole count, so a partial list is never returned.
    if (!t.ok()) return t.error();
    c.tables.push_back(std::move(*t));
  }
  return c;
}

namespace {

// The operators' findings `pending` shows: the most recent ones.
constexpr std::size_t kRecentResolutions = 10;

std::vector<const synceas::Resolution*> RecentResolutions(const synceas::Ledger& ledger) {
  std::vector<const synceas::Resolution*> out;
  const std::vector<synceas::Resolution>& all = ledger.resolutions();
  // With 13 resolutions first is 3 and the entries 3 to 12 are taken; with 10 or fewer it is 0.
  // The size test comes first because the unsigned subtraction would wrap around. The returned
  // pointers refer into the ledger, which must outlive them.
  const std::size_t first = all.size() > kRecentResolutions ? all.size() - kRecentResolutions : 0;
  for (std::size_t i = first; i < all.size(); ++i) out.push_back(&all[i]);
  return out;
}

// Damaged lines come first, then what is in doubt, accepted and waiting to be written back, then
// resolutions, refusals and problems. An empty list adds nothing.
void AppendOutcomeFiles(std::string& out, const OutcomeFiles& files) {
  const synceas::Ledger& ledger = files.ledger;
  for (const synceas::DamagedLine& d : ledger.damaged()) {
    // A damaged line may have lost its table or key, so "?" is printed for an empty one, while
    // LookupThenResolve gets the fields as they are.
    out += fmt::format(
        "damaged line {} of {} (the document it may name is held): may name {} {}; ask the ERP "
        "with {}\n",
        d.number, d.file, d.table.empty() ? "?" : d.table, d.key.empty() ? "?" : d.key,
        synceas::LookupThenResolve(d.table, d.key, ""));
  }
  // One line per group: the first bill supplies the table, key, type and time, and g.numbers names
  // the bills of the group.
  for (const synceas::BillGroup& g : synceas::GroupBills(ledger.BillsInDoubt())) {
    const synceas::BillState* b = g.first;
    out += fmt::format(
        "in doubt: {} {} bill type {} ({}) sent {} and no verdict came back; no later bill of "
        "the document is sent until it is settled: {}\n",
        b->table, b->key, b->bill_type, g.numbers, synceas::LocalTime(b->at),
        synceas::LookupThenResolve(b->table, b->key, b->bill_type));
  }
  // Materials have no bill type, so they are listed singly and LookupThenResolve gets "" in its
  // place.
  for (const synceas::MaterialState* m : ledger.MaterialsInDoubt()) {
    out += fmt::format(
        "in doubt: {} {} material {} sent {} and no verdict came back (the next batch sends it "
        "again; to settle it now: {})\n",
        m->table, m->key, m->number, synceas::LocalTime(m->sent_at),
        synceas::LookupThenResolve(m->table, m->key, ""));
  }
  for (const synceas::BillGroup& g : synceas::GroupBills(ledger.AcceptedBills())) {
    const synceas::BillState* b = g.first;
    out += fmt::format("accepted: {} {} bill type {} ({}) at {} (the next sync leaves it out)\n",
                       b->table, b->key, b->bill_type, g.numbers, synceas::LocalTime(b->at));
  }
  for (const synceas::WaitingWrite* w : ledger.WaitingWrites()) {
    out += fmt::format(
        "pending write-back: {} {} {}\n", w->table, w->record_id,
        w->what == synceas::WaitingWrite::What::kIssync ? "issync = 1" : "msg = " + w->msg);
  }
  for (const synceas::Resolution* r : RecentResolutions(ledger)) {
    out += fmt::format("resolved: {} {} {} at {} by {}: {}\n", r->table, r->key, r->decision,
                       synceas::LocalTime(r->at), r->user, r->what);
  }
  if (files.refusals) out += RefusedText(*files.refusals);
  for (const std::string& p : files.problems) out += "problem: " + p + "\n";
}

// Serves both the in_doubt and accepted lists. sent_at carries the `at` of the group's first bill
// unformatted, where the text form passes it through LocalTime. Starting from array() makes an
// empty list print as [] and not null.
nlohmann::ordered_json Bills(const std::vector<const synceas::BillState*>& bills) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const synceas::BillGroup& g : synceas::GroupBills(bills)) {
    list.push_back({{"table", g.first->table},
                    {"key", g.first->key},
                    {"bill_type", g.first->bill_type},
                    {"numbers", g.numbers},
                    {"sent_at", g.first->at}});
  }
  return list;
}

}  // namespace

std::string PendingText(const PendingCounts& c, const OutcomeFiles& files) {
  std::string out = fmt::format("batch: {} selected, {} to send, {} skipped (empty unit)\n",
                                c.selected, c.to_send, c.skipped);
  for (const PendingTable& t : c.tables) {
    out += fmt::format("{}: {} unsynchronised, {} with a failure text\n", t.table, t.unsynchronised,
                       t.with_failure);
  }
  AppendOutcomeFiles(out, files);
  return out;
}

std::string PendingJson(const PendingCounts& c, const OutcomeFiles& files) {
  nlohmann::ordered_json j;
  j["batch"] = {
      {"selected", c.selected}, {"to_send", c.to_send}, {"skipped_empty_unit", c.skipped}};
  // Set to an object explicitly, so that it prints as {} and not null when there are no tables.
  j["tables"] = nlohmann::ordered_json::object();
  for (const PendingTable& t : c.tables) {
    j["tables"][t.table] = {{"unsynchronised", t.unsynchronised}, {"with_failure", t.with_failure}};
  }
  const synceas::Ledger& ledger = files.ledger;
  j["in_doubt"] = Bills(ledger.BillsInDoubt());
  // Materials are appended to the same in_doubt array after the bills; a reader of the JSON tells
  // them apart by the empty bill_type.
  for (const synceas::MaterialState* m : ledger.MaterialsInDoubt()) {
    j["in_doubt"].push_back({{"table", m->table},
                             {"key", m->key},
                             {"bill_type", ""},
                             {"numbers", m->number},
                             {"sent_at", m->sent_at}});
  }
  j["accepted"] = Bills(ledger.AcceptedBills());
  j["pending_write_backs"] = nlohmann::ordered_json::array();
  for (const synceas::WaitingWrite* w : ledger.WaitingWrites()) {
    const bool issync = w->what == synceas::WaitingWrite::What::kIssync;
    // msg is written for both kinds of write-back, so "what" is the field that tells which column
    // is waiting.
    j["pending_write_backs"].push_back({{"table", w->table},
                                        {"key", w->record_id},
                                        {"what", issync ? "issync" : "msg"},
                                        {"msg", w->msg}});
  }
  j["damaged_pending_lines"] = nlohmann::ordered_json::array();
  for (const synceas::DamagedLine& d : ledger.damaged()) {
    j["damaged_pending_lines"].push_back(
        {{"line", d.number}, {"file", d.file}, {"table", d.table}, {"key", d.key}});
  }
  j["resolutions"] = nlohmann::ordered_json::array();
  for (const synceas::Resolution* r : RecentResolutions(ledger)) {
    j["resolutions"].push_back({{"table", r->table},
                                {"key", r->key},
                                {"decision", r->decision},
                                {"what", r->what},
                                {"user", r->user},
                                {"at", r->at}});
  }
  // The key is absent, not empty, when no refusal history was loaded.
  if (files.refusals) j["refused"] = RefusedJson(*files.refusals);
  j["problems"] = files.problems;
  // Texts from the files may hold bytes that are not UTF-8: replaced, not thrown.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int RunPending(const PendingCommand& cmd, const db::Dao& dao, db::Engine& engine,
               const OutcomeFiles& files, base::Sink& sink) {
  auto counts = CountPending(dao, engine);
  if (!counts.ok()) {
    sink.Err(counts.error().text());
    return base::kExitFailed;
  }
  // Write and not Out, because both forms already end with their own newline. As counting comes
  // first, a database error leaves standard output empty.
  sink.Write(base::Sink::kOut,
             cmd.json ? PendingJson(*counts, files) : PendingText(*counts, files));
  return base::kExitOk;
}

}  // namespace app
