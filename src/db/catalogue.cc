#include "db/catalogue.h"

#include <array>
#include <string>

namespace db {

base::Result<RowSet> RunNamed(Engine& engine, std::string_view sqlname, const Arg& key) {
  // Looked up at every call, so a changed statement takes effect at once. A
  // failed or empty lookup leaves the text empty, which the run below turns
  // into "Table not found".
  std::string sql;
  const std::array<Arg, 1> name{Arg(std::string(sqlname))};
  auto found = engine.Query(kCatalogueLookup, name);
  if (found.ok() && !found->empty()) sql = found->front().Get("sqlstr");
  const std::array<Arg, 1> args{key};
  return engine.Query(sql, args);
}

}  // namespace db
