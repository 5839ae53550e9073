// Setup of the process-wide raw-SQL engine from the database settings.

#include <string>

#include "config/settings.h"
#include "db/engine.h"
#include "logging/error_log.h"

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

void Setup() {
  const config::Database& db = config::DatabaseSetting;
  const base::Error err =
      SQLInit("mysql", ConnectionText(db), kMaxOpenConns, kMaxIdleConns, db.ShowSqllog);
  if (!err.ok()) errlog::Fatal("dao Setup ", err);
}

}  // namespace db
