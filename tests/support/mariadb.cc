/*
 * Gives tests a MariaDB schema to work in, on the server named by the environment or on a private
 * one that OwnServer runs through the sandbox script. TestSchema::Create connects without a
 * database, then drops, creates and enters the schema, and the object drops it again when it goes.
 * Setup, Exec, Select and the final drop share one admin connection, so each must read its results
 * to the end before the next can run.
 */
#include "tests/support/mariadb.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"

namespace testsupport {

namespace {

base::Result<std::string> Env(const char* name, bool required = true) {
  const char* v = std::getenv(name);
  // With required false an empty value is accepted, but an unset variable is still an error, which
  // the caller may ignore as TestServer does for the socket.
  if (v == nullptr || (required && *v == '\0')) {
    return base::Error(std::string(name) +
                       " is not set: run the tests through scripts/test.sh, which starts the "
                       "MariaDB sandbox");
  }
  return std::string(v);
}

base::Error MysqlFailure(MYSQL* m, std::string_view what) {
  return base::Error(std::string(what) + ": " + mysql_error(m));
}

// Lowercase letters, digits and "_" only, so the name needs no quoting.
std::string SchemaName(std::string_view suite) {
  std::string name = "easync_";
  for (char c : suite) {
    // Suite "Sync-Jobs" in process 4711 gives easync_sync_jobs_4711. The same suite name used
    // twice in one process on one server means the same database, and the second Create drops the
    // first.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name.push_back((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_');
  }
  return name + "_" + std::to_string(::getpid());
}

// Runs statements and drains every result they give.
base::Error RunAll(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return MysqlFailure(m, "setup SQL");
  for (;;) {
    // Null is normal for a statement without rows. The loop must run until mysql_next_result gives
    // -1, or the connection's next query fails as out of sync. A positive value means a later
    // statement failed; those before it have already taken effect.
    MYSQL_RES* res = mysql_store_result(m);
    if (res != nullptr) mysql_free_result(res);
    const int next = mysql_next_result(m);
    if (next < 0) return {};
    if (next > 0) return MysqlFailure(m, "setup SQL");
  }
}

}  // namespace

base::Result<MariaDbServer> TestServer() {
  MariaDbServer s;
  const std::pair<const char*, std::string*> texts[] = {
      {"EASYNC_TEST_MYSQL_HOST", &s.host},
      {"EASYNC_TEST_MYSQL_USER", &s.user},
      {"EASYNC_TEST_MYSQL_PASSWORD", &s.password},
      {"EASYNC_TEST_MYSQL_DB", &s.db},
  };
  for (const auto& [name, out] : texts) {
    auto v = Env(name);
    if (!v.ok()) return v.error();
    *out = *v;
  }
  auto port = Env("EASYNC_TEST_MYSQL_PORT");
  if (!port.ok()) return port.error();
  s.port = static_cast<unsigned>(std::strtoul(port->c_str(), nullptr, 10));
  // strtoul gives 0 for text that does not begin with a number, so this catches words as well as a
  // literal 0.
  if (s.port == 0) return base::Error("EASYNC_TEST_MYSQL_PORT is not a port: " + *port);
  auto sock = Env("EASYNC_TEST_MYSQL_SOCKET", false);
  if (sock.ok()) s.socket = *sock;
  return s;
}

base::Result<std::unique_ptr<OwnServer>> OwnServer::Start(const std::string& dir,
                                                          const std::vector<std::string>& env) {
  // The object exists before the script runs, so if starting fails its destructor still runs
  // "stop" on the directory.
  std::unique_ptr<OwnServer> s(new OwnServer(dir));
  if (base::Error err = s->Script("start", env); !err.ok()) return err;
  return s;
}

OwnServer::~OwnServer() {
  // Stopping builds texts and runs a program; a failure to stop leaves only a
  // server in a temporary directory, nothing a destructor could report.
  try {
    (void)Script("stop");
  } catch (...) {
  }
}

base::Error OwnServer::Script(const std::string& command, const std::vector<std::string>& env) {
  const std::string script = std::string(EASYNC_SOURCE_DIR) + "/scripts/mariadb-sandbox.sh";
  const ProgramRun run = RunProgram("/bin/bash", {script, command, dir_}, "", env);
  if (run.status != 0) {
    // The server's own words, before the test's directory goes.
    const std::string all = ReadFile(dir_ + "/error.log");
    // Keeps the last 4000 bytes: a log of 10000 is cut at offset 6000. The size test keeps the
    // unsigned subtraction from wrapping on a shorter log.
    const std::string tail = all.substr(all.size() > 4000 ? all.size() - 4000 : 0);
    return base::Error("mariadb-sandbox.sh " + command + " failed (" + std::to_string(run.status) +
                       "): " + run.err + tail);
  }
  if (command == "stop") return {};
  std::map<std::string, std::string> values;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Splits at the first '=', so a value may itself contain one.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // A key the script did not print reads as an empty string and so as 0, which the check below
  // turns into an error.
  pid_ = static_cast<int>(std::strtol(values["MDB_PID"].c_str(), nullptr, 10));
  server_.host = "127.0.0.1";
  server_.port = static_cast<unsigned>(std::strtoul(values["MDB_PORT"].c_str(), nullptr, 10));
  server_.socket = values["MDB_SOCK"];
  server_.user = values["MDB_USER"];
  server_.password = values["MDB_PASSWORD"];
  server_.db = values["MDB_DB"];
  if (pid_ <= 0 || server_.port == 0) return base::Error("mariadb-sandbox.sh said: " + run.out);
  return {};
}

base::Error OwnServer::Kill() {
  if (::kill(pid_, SIGKILL) != 0) return base::Error("kill " + std::to_string(pid_) + " failed");
  // Gone when /proc no longer has it, or has only its exit status (a zombie
  // of whoever adopted it): either way its files and ports are closed.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  // Up to 1000 checks 10 ms apart, so about ten seconds. The third word of the stat line is the
  // state, as in "4711 (mariadbd) Z".
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(stat);
    std::string pid, comm, state;
    if (!(in >> pid >> comm >> state) || state == "Z") return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return base::Error("mariadbd " + std::to_string(pid_) + " did not end");
}

// Also reads the new pid into pid_, which a later Kill() depends on.
base::Error OwnServer::Restart() { return Script("restart"); }

base::Result<TestSchema::Handle> TestSchema::Connect(const MariaDbServer& server, const char* db) {
  Handle admin(mysql_init(nullptr));
  if (admin == nullptr) return base::Error("mysql_init failed");
  // Forces TCP, since the client library would otherwise take the Unix socket for the host name
  // "localhost".
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(admin.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(admin.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // CLIENT_MULTI_STATEMENTS is what allows several statements separated by ";" in one RunAll call.
  if (mysql_real_connect(admin.get(), server.host.c_str(), server.user.c_str(),
                         server.password.c_str(), db, server.port, nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    return MysqlFailure(admin.get(), "connect to the test server");
  }
  return admin;
}

base::Result<std::unique_ptr<TestSchema>> TestSchema::Create(
    std::string_view suite, std::string_view setup_sql,
    const std::optional<MariaDbServer>& on_server) {
  auto server = on_server ? base::Result<MariaDbServer>(*on_server) : TestServer();
  if (!server.ok()) return server.error();
  auto admin = Connect(*server, nullptr);
  if (!admin.ok()) return admin.error();
  const std::string name = SchemaName(suite);
  const std::string create = "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name +
                             " CHARACTER SET utf8mb4; USE " + name;
  if (auto err = RunAll(admin->get(), create); !err.ok()) return err;
  // From here the object owns the database, so a failing setup_sql drops it again through the
  // destructor.
  std::unique_ptr<TestSchema> schema(
      new TestSchema(std::move(server).value(), name, std::move(admin).value()));
  if (!setup_sql.empty()) {
    if (auto err = schema->Exec(setup_sql); !err.ok()) return err;
  }
  return schema;
}

base::Error TestSchema::Reconnect() {
  // Names the schema in the connect call because the USE from Create held only for the old
  // connection. That one is replaced only after the new one is open.
  auto admin = Connect(server_, name_.c_str());
  if (!admin.ok()) return admin.error();
  admin_ = std::move(admin).value();
  return {};
}

// Runs on the admin connection, so after a server restart the drop needs an earlier Reconnect() to
// reach the server.
TestSchema::~TestSchema() { (void)RunAll(admin_.get(), "DROP DATABASE IF EXISTS " + name_); }

std::string TestSchema::Dsn() const {
  return server_.user + ":" + server_.password + "@tcp(" + server_.host + ":" +
         std::to_string(server_.port) + ")/" + name_ + "?charset=utf8&parseTime=True&loc=Local";
}

base::Error TestSchema::Exec(std::string_view sql) { return RunAll(admin_.get(), sql); }

base::Result<std::vector<std::vector<std::string>>> TestSchema::Select(std::string_view sql) {
  MYSQL* m = admin_.get();
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return MysqlFailure(m, "select");
  base::CHandle<MYSQL_RES, mysql_free_result> res(mysql_store_result(m));
  // A statement that yields no rows at all, such as an UPDATE, ends here as an error; a query
  // matching nothing gives an empty list instead.
  if (res == nullptr) return MysqlFailure(m, "select: no result");
  std::vector<std::vector<std::string>> rows;
  const unsigned n = mysql_num_fields(res.get());
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const unsigned long* lengths = mysql_fetch_lengths(res.get());
    auto& out = rows.emplace_back();
    for (unsigned i = 0; i < n; ++i) {
      // The explicit length keeps values with zero bytes whole. A column holding the text NULL
      // looks the same as a real NULL.
      out.push_back(row[i] == nullptr ? std::string("NULL") : std::string(row[i], lengths[i]));
    }
  }
  return rows;
}

}  // namespace testsupport
