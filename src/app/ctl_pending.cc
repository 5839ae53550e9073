#include "app/ctl_pending.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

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

std::string PendingText(const PendingCounts& c) {
  std::string out = fmt::format("batch: {} selected, {} to send, {} skipped (empty unit)\n",
                                c.selected, c.to_send, c.skipped);
  for (const PendingTable& t : c.tables) {
    out += fmt::format("{}: {} unsynchronised, {} with a failure text\n", t.table, t.unsynchronised,
                       t.with_failure);
  }
  return out;
}

std::string PendingJson(const PendingCounts& c) {
  nlohmann::ordered_json j;
  j["batch"] = {
      {"selected", c.selected}, {"to_send", c.to_send}, {"skipped_empty_unit", c.skipped}};
  j["tables"] = nlohmann::ordered_json::object();
  for (const PendingTable& t : c.tables) {
    j["tables"][t.table] = {{"unsynchronised", t.unsynchronised}, {"with_failure", t.with_failure}};
  }
  return j.dump() + "\n";
}

int RunPending(const PendingCommand& cmd, const db::Dao& dao, db::Engine& engine,
               base::Sink& sink) {
  auto counts = CountPending(dao, engine);
  if (!counts.ok()) {
    sink.Err(counts.error().text());
    return kCtlFailed;
  }
  sink.Write(base::Sink::kOut, cmd.json ? PendingJson(*counts) : PendingText(*counts));
  return kCtlOk;
}

}  // namespace app
