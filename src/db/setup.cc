// The raw-SQL engine from the database settings.

#include <string>

#include "db/dsn.h"
#include "db/engine.h"

namespace db {

namespace {

constexpr int kMaxOpenConns = 1000;
constexpr int kMaxIdleConns = 10;

}  // namespace

// The settings are inserted as they stand: nothing is escaped. Tls and
// TlsCaFile add their options only when set, so without them the text is the
// fixed one.
std::string ConnectionText(const config::Database& db) {
  std::string text = db.User + ":" + db.Password + "@tcp(" + db.Host + ")/" + db.Name +
                     "?charset=utf8&parseTime=True&loc=Local";
  if (!db.Tls.empty()) text += "&tls=" + db.Tls;
  if (!db.TlsCaFile.empty()) text += "&tlsCaFile=" + EscapeDsnValue(db.TlsCaFile);
  return text;
}

base::Result<std::unique_ptr<Engine>> Setup(const config::Database& settings, base::Sink& out) {
  return SQLInit("mysql", ConnectionText(settings), kMaxOpenConns, kMaxIdleConns,
                 settings.ShowSqllog, out);
}

}  // namespace db
