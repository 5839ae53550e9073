// The raw-SQL engine from the database settings.

#include <string>

#include "db/engine.h"

namespace db {

namespace {

constexpr int kMaxOpenConns = 1000;
constexpr int kMaxIdleConns = 10;

}  // namespace

// The settings are inserted as they stand: nothing is escaped.
std::string ConnectionText(const config::Database& db) {
  return db.User + ":" + db.Password + "@tcp(" + db.Host + ")/" + db.Name +
         "?charset=utf8&parseTime=True&loc=Local";
}

base::Result<std::unique_ptr<Engine>> Setup(const config::Database& settings, base::Sink& out) {
  return SQLInit("mysql", ConnectionText(settings), kMaxOpenConns, kMaxIdleConns,
                 settings.ShowSqllog, out);
}

}  // namespace db
