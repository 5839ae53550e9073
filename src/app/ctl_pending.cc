#include "app/ctl_pending.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "app/ctl_sync.h"
#include "base/exit_status.h"
#include "synceas/dispatcher.h"

namespace app {
namespace {

int64_t Count(const std::string& text) {
  int64_t n = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), n);  // NULL (no rows) reads 0
  return n;
}

base::Result<PendingTable> CountTable(db::Engine& engine, std::string_view table) {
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
  c.to_send = c.selected - c.skipped;
  std::set<std::string_view> seen;
  for (const synceas::Kind& k : synceas::Kinds()) {
    if (k.bill_type.empty() || !seen.insert(k.table).second) continue;  // documents only
    auto t = CountTable(engine, k.table);
    if (!t.ok()) return t.error();
    c.tables.push_back(std::move(*t));
  }
  return c;
}

namespace {

std::string Request(const synceas::JournalEntry& e) {
  if (e.bill.bill_type.empty()) return "material " + e.bill.numbers;
  return fmt::format("bill type {} ({})", e.bill.bill_type, e.bill.numbers);
}

void AppendOutcomeFiles(std::string& out, const OutcomeFiles& files) {
  for (const synceas::JournalEntry& e : files.journal.entries()) {
    if (e.damaged_line != 0) {
      out += fmt::format(
          "damaged journal line {} of {} (counted in doubt): may name {} {}; check that document "
          "in the ERP, then remove the line\n",
          e.damaged_line, files.journal.path(), e.bill.table.empty() ? "?" : e.bill.table,
          e.bill.key.empty() ? "?" : e.bill.key);
    } else if (e.state == synceas::JournalEntry::State::kInDoubt) {
      out += fmt::format(
          "in doubt: {} {} {} sent {} and no verdict came back: look it up in the ERP, then "
          "easyncctl sync --force if it is not there\n",
          e.bill.table, e.bill.key, Request(e), LocalTime(e.sent_at));
    }
  }
  for (const synceas::JournalEntry& e : files.journal.entries()) {
    if (e.state == synceas::JournalEntry::State::kAccepted) {
      out += fmt::format("accepted: {} {} {} sent {} (the next sync leaves it out)\n", e.bill.table,
                         e.bill.key, Request(e), LocalTime(e.sent_at));
    }
  }
  for (const synceas::PendingWrite& w : files.pending.entries()) {
    out += fmt::format(
        "pending write-back: {} {} {}\n", w.table, w.key,
        w.what == synceas::PendingWrite::What::kIssync ? "issync = 1" : "msg = " + w.msg);
  }
  for (const synceas::DamagedPending& d : files.pending.damaged()) {
    out += fmt::format(
        "damaged pending line {} of {}: may name {} {}; check that record in the ERP and the "
        "table, then remove the line\n",
        d.line.number, files.pending.path(), d.table.empty() ? "?" : d.table,
        d.key.empty() ? "?" : d.key);
  }
  for (const std::string& p : files.problems) out += "problem: " + p + "\n";
}

nlohmann::ordered_json Entries(const OutcomeFiles& files, synceas::JournalEntry::State state) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const synceas::JournalEntry& e : files.journal.entries()) {
    if (e.state != state) continue;
    list.push_back({{"table", e.bill.table},
                    {"key", e.bill.key},
                    {"bill_type", e.bill.bill_type},
                    {"numbers", e.bill.numbers},
                    {"sent_at", e.sent_at}});
    if (e.damaged_line != 0) list.back()["damaged_line"] = e.damaged_line;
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
  j["tables"] = nlohmann::ordered_json::object();
  for (const PendingTable& t : c.tables) {
    j["tables"][t.table] = {{"unsynchronised", t.unsynchronised}, {"with_failure", t.with_failure}};
  }
  j["in_doubt"] = Entries(files, synceas::JournalEntry::State::kInDoubt);
  j["accepted"] = Entries(files, synceas::JournalEntry::State::kAccepted);
  j["pending_write_backs"] = nlohmann::ordered_json::array();
  for (const synceas::PendingWrite& w : files.pending.entries()) {
    const bool issync = w.what == synceas::PendingWrite::What::kIssync;
    j["pending_write_backs"].push_back(
        {{"table", w.table}, {"key", w.key}, {"what", issync ? "issync" : "msg"}, {"msg", w.msg}});
  }
  j["damaged_pending_lines"] = nlohmann::ordered_json::array();
  for (const synceas::DamagedPending& d : files.pending.damaged()) {
    j["damaged_pending_lines"].push_back(
        {{"line", d.line.number}, {"table", d.table}, {"key", d.key}});
  }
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
  sink.Write(base::Sink::kOut,
             cmd.json ? PendingJson(*counts, files) : PendingText(*counts, files));
  return base::kExitOk;
}

}  // namespace app
