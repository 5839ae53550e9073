#pragma once

// The MariaDB test fixture: the test server's address from the
// EASYNC_TEST_MYSQL_* variables (set by scripts/test.sh from the sandbox), and
// a schema of the suite's own, made for a test and dropped after it.
//
//   auto schema = testsupport::TestSchema::Create("dispatcher", "CREATE TABLE t (id INT)");
//   ASSERT_TRUE(schema.ok()) << schema.error().text();
//   db::OpenEngine((*schema)->Dsn(), 10, 2, false);
//
// A missing variable or an unreachable server is an error, never a skip.

#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/c_handle.h"
#include "base/result.h"

namespace testsupport {

struct MariaDbServer {
  std::string host;      // EASYNC_TEST_MYSQL_HOST
  unsigned port = 0;     // EASYNC_TEST_MYSQL_PORT
  std::string socket;    // EASYNC_TEST_MYSQL_SOCKET (may be empty)
  std::string user;      // EASYNC_TEST_MYSQL_USER
  std::string password;  // EASYNC_TEST_MYSQL_PASSWORD
  std::string db;        // EASYNC_TEST_MYSQL_DB
};

// The server from the environment; fails naming the first missing variable.
base::Result<MariaDbServer> TestServer();

// A MariaDB server of a test's own, started by scripts/mariadb-sandbox.sh in a
// directory the test gives, for the tests that kill the server and start it
// again (the shared sandbox must stay up for the tests running beside).
// Stopped by its pid, and its directory removed, when the object goes.
class OwnServer {
 public:
  // Initialises and starts the server in `dir` (which must not hold one yet);
  // `env` holds the sandbox script's MDB_* settings as "NAME=value" (a TLS
  // certificate, lower_case_table_names).
  static base::Result<std::unique_ptr<OwnServer>> Start(const std::string& dir,
                                                        const std::vector<std::string>& env = {});
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Its address and user, as TestSchema::Create takes them.
  const MariaDbServer& server() const { return server_; }
  // Kills the server with SIGKILL by its pid and waits until it is gone.
  // Safe from any thread.
  base::Error Kill();
  // Starts it again on the same data directory, port and user.
  base::Error Restart();

 private:
  explicit OwnServer(std::string dir) : dir_(std::move(dir)) {}
  // Runs the sandbox script with `command` and reads the lines it prints.
  base::Error Script(const std::string& command, const std::vector<std::string>& env = {});

  std::string dir_;
  MariaDbServer server_;
  int pid_ = 0;
};

// A database of its own, named easync_<suite>_<pid> so that test programs
// running side by side never meet. Not thread-safe.
class TestSchema {
 public:
  // Drops a leftover of the same name, creates the database (utf8mb4) and
  // runs `setup_sql` in it: any number of statements separated by ";". On
  // `server` when given (a test's own), otherwise on TestServer().
  static base::Result<std::unique_ptr<TestSchema>> Create(
      std::string_view suite, std::string_view setup_sql = {},
      const std::optional<MariaDbServer>& server = std::nullopt);
  ~TestSchema();  // drops the database
  TestSchema(const TestSchema&) = delete;
  TestSchema& operator=(const TestSchema&) = delete;

  const std::string& name() const { return name_; }
  const MariaDbServer& server() const { return server_; }

  // The connection text for this schema over TCP:
  // "user:password@tcp(host:port)/<name>?charset=utf8&parseTime=True&loc=Local".
  std::string Dsn() const;

  // Opens the fixture's own connection anew, e.g. after its server was
  // killed and started again; the schema stays as it is.
  base::Error Reconnect();

  // Runs statements (several, separated by ";") on the fixture's own
  // connection, in this schema; their results are discarded.
  base::Error Exec(std::string_view sql);

  // The rows of one query on the fixture's own connection (text protocol),
  // each value as the server's text, a NULL as "NULL".
  base::Result<std::vector<std::vector<std::string>>> Select(std::string_view sql);

 private:
  using Handle = base::CHandle<MYSQL, mysql_close>;
  // A connection to `server`, in database `db` (none when null).
  static base::Result<Handle> Connect(const MariaDbServer& server, const char* db);
  TestSchema(MariaDbServer server, std::string name, Handle admin)
      : server_(std::move(server)), name_(std::move(name)), admin_(std::move(admin)) {}

  MariaDbServer server_;
  std::string name_;
  Handle admin_;
};

}  // namespace testsupport
