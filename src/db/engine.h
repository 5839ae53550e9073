#pragma once

// The raw-SQL engine: statement texts with "?" positional arguments, bound
// apart from the text through server-side prepared statements, results as
// row sets of texts, and sessions that hold one transaction.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/sink.h"
#include "config/settings.h"
#include "db/row_set.h"

namespace db {

// A positional argument: a text or an integer (sent as an integer).
using Arg = std::variant<std::string, int64_t>;

// The plain text form of an argument (for console lines and the SQL echo).
std::string ArgText(const Arg& a);

class Session {
 public:
  virtual ~Session() = default;
  // Starts a transaction on a connection of its own. On failure the session
  // stays in ordinary mode (each Exec takes effect at once).
  virtual base::Error Begin() = 0;
  // Runs the statement in the open transaction, or on its own; the affected rows.
  virtual base::Result<int64_t> Exec(std::string_view sql, std::span<const Arg> args) = 0;
  // Both do nothing and report nothing without an open transaction.
  virtual base::Error Commit() = 0;
  virtual base::Error Rollback() = 0;
  // Rolls back what is still open; a second Close does nothing.
  virtual base::Error Close() = 0;
};

// A statement as the server prepared it, before anything was executed.
struct StatementShape {
  unsigned params = 0;               // its "?" marks, as the server counted them
  std::vector<std::string> columns;  // result column names (aliases) in order; none for
                                     // a statement that returns no rows
};

// Something that runs one statement and returns its rows.
class Queries {
 public:
  virtual ~Queries() = default;
  // "Table not found" for an empty text, without contacting the server. A
  // number of arguments other than the statement's "?" marks is an error. On
  // error the row set is empty.
  virtual base::Result<RowSet> Query(std::string_view sql, std::span<const Arg> args) = 0;
};

// Safe from any thread: each call takes a pooled connection of its own (the
// pool hands a connection to one user at a time), and the SQL echo writes each
// line in one write. What HoldConnection and NewSession return is used by one
// thread at a time.
class Engine : public Queries {
 public:
  // Runs one statement on a pooled connection, given back at once.
  base::Result<RowSet> Query(std::string_view sql, std::span<const Arg> args) override = 0;
  // Queries that keep the connection the first one takes until the holder
  // ends, so a read that follows another (a statement's lookup, then the
  // statement) takes and checks a pooled connection once. A connection found
  // lost is given up, and the next query takes another.
  virtual std::unique_ptr<Queries> HoldConnection() = 0;
  virtual std::unique_ptr<Session> NewSession() = 0;
  // Prepares `sql` on a pooled connection and reads its shape from the
  // prepared statement's metadata; nothing is executed, echoed or cached.
  // "Table not found" for an empty text, like Query; otherwise the server's
  // error ("Error 1146 (42S02): Table 'd.t' doesn't exist") or the connect error.
  virtual base::Result<StatementShape> Describe(std::string_view sql) = 0;
};

// Opens the raw-SQL engine for driver "mysql": parses the connection text
// "user:pass@tcp(host[:port])/name?opts"; does not connect. `showlog` switches
// the SQL echo on the sink's standard output on. The caller owns the engine.
base::Result<std::unique_ptr<Engine>> SQLInit(std::string_view driverName,
                                              std::string_view dataSourceName, int maxOpenConns,
                                              int maxIdleConns, bool showlog, base::Sink& out);

// The raw-SQL engine's connection text from the [database] settings:
// "User:Password@tcp(Host)/Name?charset=utf8&parseTime=True&loc=Local", the
// values inserted as they stand. Holds the password: mask it for output.
std::string ConnectionText(const config::Database& db);

// Opens the raw-SQL engine from the database settings with "mysql", 1000 and
// 10. The error is the connection text's; the caller reports it ("dao Setup").
base::Result<std::unique_ptr<Engine>> Setup(const config::Database& settings, base::Sink& out);

// An engine for tests and benchmarks: the SQL echo goes to `echo` when showlog.
base::Result<std::unique_ptr<Engine>> OpenEngine(std::string_view dataSourceName, int maxOpenConns,
                                                 int maxIdleConns, bool showlog,
                                                 base::Sink* echo = nullptr);

}  // namespace db
