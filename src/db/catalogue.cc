#include "db/catalogue.h"

#include <array>
#include <string>

namespace db {

base::Result<std::string> LookupNamed(Queries& db, std::string_view sqlname) {
  const std::string name(sqlname);
  const std::array<Arg, 1> args{Arg(name)};
  auto found = db.Query(kCatalogueLookup, args);
  if (!found.ok()) return found.error().Wrap("apisql lookup of " + name);
  if (found->empty()) return base::Error("apisql has no statement named " + name);
  std::string sql = found->front().Get("sqlstr");
  if (sql.empty()) return base::Error("the statement " + name + " in apisql is empty");
  return sql;
}

namespace {

base::Result<RowSet> Run(Engine& engine, std::string_view sqlname, const Arg& key,
                         logging::Log* log) {
  // Looked up at every call, so a changed statement takes effect at once. A
  // failed or empty lookup leaves the text empty, which the run below turns
  // into "Table not found".
  const auto held = engine.HoldConnection();
  auto sql = LookupNamed(*held, sqlname);
  if (!sql.ok() && log != nullptr) log->Error({"RunNamed", sql.error()});
  const std::array<Arg, 1> args{key};
  auto rows = held->Query(sql.ok() ? *sql : std::string(), args);
  if (sql.ok() && !rows.ok() && log != nullptr) {
    log->Error({"RunNamed", rows.error().Wrap(std::string(sqlname))});
  }
  return rows;
}

}  // namespace

base::Result<RowSet> RunNamed(Engine& engine, logging::Log& log, std::string_view sqlname,
                              const Arg& key) {
  return Run(engine, sqlname, key, &log);
}

base::Result<RowSet> RunNamedUnlogged(Engine& engine, std::string_view sqlname, const Arg& key) {
  return Run(engine, sqlname, key, nullptr);
}

}  // namespace db
