/*
 * Checks the installation step by step and reports each finding through a CheckReport, which
 * prints lines at once or gathers them for one JSON object. RunCheck sets the order: first the two
 * connections, then what depends on them (same database, tables, write-backs, statements), then
 * the metrics directory and the ERP logins. A failed check does not end the run; it only leaves
 * out the checks that need what failed. The helpers return a base::Error whose empty state means
 * success, and the report's count of failures decides the exit status.
 */
#include "app/ctl_check.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <vector>

#include "app/ctl.h"
#include "app/settings_access.h"
#include "app/startup.h"
#include "base/exit_status.h"
#include "base/text.h"
#include "db/catalogue.h"
#include "db/dsn.h"
#include "db/orm.h"
#include "db/placeholders.h"
#include "synceas/columns_read.h"
#include "synceas/dispatcher.h"
#include "synceas/outcome.h"

namespace app {

// The status is "ok", "warn" or "fail", and only "fail" counts towards the exit status. The count
// is taken before the split between JSON and lines, so both forms end with the same result.
void CheckReport::Add(std::string_view status, std::string_view what, std::string_view reason) {
  if (status == "fail") ++failed_;
  if (json_) {
    entries_.push_back({std::string(status), std::string(what), std::string(reason)});
    return;
  }
  if (status == "ok") {
    sink_.Out(fmt::format("OK {}", what));
  } else {
    sink_.Out(fmt::format("{} {}: {}", status == "fail" ? "FAIL" : "WARN", what, reason));
  }
}

// Turns an error into a finding: an empty error is a pass and its text is dropped, any other is a
// failure with its text as the reason.
void CheckReport::Line(std::string_view what, const base::Error& err) {
  Add(err.ok() ? "ok" : "fail", what, err.ok() ? std::string_view() : err.text());
}

void CheckReport::Warn(std::string_view what, std::string_view reason) {
  Add("warn", what, reason);
}

// Has to be called after the last finding: in JSON mode nothing is written before this point, and
// the exit status is settled here.
int CheckReport::Finish() {
  if (json_) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const Entry& e : entries_) {
      // ordered_json keeps the order of insertion, so an entry reads check, status and, unless it
      // passed, reason.
      nlohmann::ordered_json one = {{"check", e.what}, {"status", e.status}};
      if (e.status != "ok") one["reason"] = e.reason;
      checks.push_back(std::move(one));
    }
    const nlohmann::ordered_json doc = {{"ok", failed_ == 0}, {"checks", std::move(checks)}};
    // The -1 puts the object on one line. Reasons can carry text from a server, and with the
    // replace handler bytes that are not valid UTF-8 become replacement characters where dump
    // would otherwise throw.
    sink_.Out(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    entries_.clear();
  }
  return failed_ == 0 ? base::kExitOk : base::kExitFailed;
}

namespace {

using Report = CheckReport;

// What a connection check shows: the server's version and whether the
// connection is encrypted.
struct ServerFacts {
  std::string version;
  std::string tls_version;  // empty: clear text
  std::string cipher;
};

// Connects and asks for the server's version and the connection's encryption.
base::Result<ServerFacts> AskServer(db::Engine& engine) {
  // The encryption values are read as subqueries so that everything comes in one row; a variable
  // the server does not list gives NULL there instead of removing the row.
  auto rows = engine.Query(
      "SELECT VERSION() AS version,"
      " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
      "  WHERE VARIABLE_NAME = 'Ssl_version') AS tls_version,"
      " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
      "  WHERE VARIABLE_NAME = 'Ssl_cipher') AS cipher",
      {});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return ServerFacts{};
  const auto& row = rows->front();
  return ServerFacts{row.Get("version"), row.Get("tls_version"), row.Get("cipher")};
}

// An empty TLS version is what marks clear text, and the cipher is then left out: "server
// <version>, not encrypted".
std::string Describe(const ServerFacts& facts) {
  const std::string tls = facts.tls_version.empty()
                              ? std::string("not encrypted")
                              : fmt::format("encrypted, {} {}", facts.tls_version, facts.cipher);
  return fmt::format("server {}, {}", facts.version, tls);
}

// A connection check; true when the connection answered.
bool CheckConnection(Report& report, std::string_view what, db::Engine* engine,
                     const base::Error& open_err) {
  // The engine is used only when open_err is empty, so a caller that passes a null engine must
  // pass an error with it. RunCheck does so for both connections.
  base::Result<ServerFacts> facts = open_err.ok() ? AskServer(*engine) : open_err;
  // The server's facts are added to the name only on success; on failure the plain name goes with
  // the error. An unencrypted connection is shown as such but still passes.
  report.Line(facts.ok() ? fmt::format("{} ({})", what, Describe(*facts)) : std::string(what),
              facts.error());
  return facts.ok();
}

// One FAIL line per option of the connection text that nothing acts on.
void CheckOptions(Report& report, std::string_view text) {
  auto dsn = db::ParseDsn(text);
  if (!dsn.ok()) return;  // the connection line said why
  // An option listed here counts as a failure even when the connection itself works, so it turns
  // the exit status to failed.
  for (const std::string& name : dsn->unsupported) {
    report.Line(fmt::format("db.dsn option {}", name), base::Error(UnsupportedOptionText(name)));
  }
}

// Where a connection works: the server, the database and the account the
// server took it for (user@host, as GRANT names it).
struct Whereabouts {
  std::string server;  // hostname:port as the server says
  std::string database;
  std::string account;
};

base::Result<Whereabouts> AskWhere(db::Engine& engine) {
  // The server is asked for its own name and port, so two connection texts that spell the same
  // host differently still compare equal. CURRENT_USER() gives the account the privileges are
  // checked against, which can have a wildcard host, and that is the one a GRANT has to name.
  auto rows = engine.Query(
      "SELECT CONCAT(@@hostname, ':', @@port) AS server, DATABASE() AS db,"
      " CURRENT_USER() AS account",
      {});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return base::Error("the server told nothing about the connection");
  const auto& row = rows->front();
  return Whereabouts{row.Get("server"), row.Get("db"), row.Get("account")};
}

// The privilege a "<PRIVILEGE> command denied to user" error names; "" for
// any other error.
std::string DeniedPrivilege(const std::string& text) {
  // Takes the word in capitals before the phrase: "UPDATE command denied to user ..." gives
  // UPDATE. The pattern is static so that it is compiled once.
  static const std::regex kDenied(R"(([A-Z]+) command denied to user)");
  std::smatch m;
  return std::regex_search(text, m, kDenied) ? m[1].str() : std::string();
}

// `err` with the privilege it lacks and the GRANT that gives it, when the
// server denied one on `table`.
base::Error WithGrant(const base::Error& err, std::string_view table, const Whereabouts* where) {
  // Errors that are not a denied privilege pass through unchanged, so callers can hand over
  // whatever error they have.
  const std::string privilege = DeniedPrivilege(err.text());
  if (privilege.empty()) return err;
  // Without the account and database no GRANT can be written out, so the message stops at naming
  // the privilege.
  if (where == nullptr) {
    return base::Error(fmt::format("{}; the database user lacks the {} privilege on {}", err.text(),
                                   privilege, table));
  }
  // Split at the last @, since a user name may contain one itself: easync@% gives user easync and
  // host %. Without any @ the whole text is the user and the host becomes %.
  const auto at = where->account.rfind('@');
  const std::string user = where->account.substr(0, at);
  const std::string host = at == std::string::npos ? "%" : where->account.substr(at + 1);
  return base::Error(fmt::format(
      "{}; the database user lacks the {} privilege on {}; as an administrator of the server: "
      "GRANT {} ON `{}`.`{}` TO '{}'@'{}'",
      err.text(), privilege, table, privilege, where->database, table, user, host));
}

// For a table the server says does not exist: the name it has in another
// case, when there is one ("" otherwise).
std::string NameInOtherCase(db::Engine& engine, std::string_view table, const base::Error& err) {
  // 1146 is the server's number for a table that does not exist. The blank after it keeps a longer
  // number from matching.
  if (err.text().find("Error 1146 ") == std::string::npos) return "";
  const std::array<db::Arg, 1> args{db::Arg(std::string(table))};
  auto rows = engine.Query(
      "SELECT TABLE_NAME AS name FROM information_schema.TABLES"
      " WHERE TABLE_SCHEMA = DATABASE() AND LOWER(TABLE_NAME) = LOWER(?)",
      args);
  // This lookup only improves a message, so when it fails the caller keeps its first error.
  if (!rows.ok()) return "";
  for (const auto& row : *rows) {
    if (row.Get("name") != table) return row.Get("name");
  }
  return "";
}

// A missing table whose name exists in another case: the cause and the two
// ways out.
base::Error CaseCause(std::string_view table, std::string_view other) {
  return base::Error(fmt::format(
      "table {0} does not exist, but {1} does: this server compares table names with their "
      "case (lower_case_table_names=0) and easync names the table {0}. Either run the server "
      "with lower_case_table_names=1 (set before its data directory is made), or create a view "
      "named {0} over {1}: CREATE VIEW `{0}` AS SELECT * FROM `{1}`",
      table, other));
}

// The table exists and has every column of `columns` (without regard to
// case, as the server compares column names).
base::Error CheckTable(db::Engine& engine, std::string_view table,
                       const std::vector<std::string_view>& columns) {
  // Describing SELECT * shows in one step whether the table exists, whether the account may read
  // it and which columns it has.
  auto shape = engine.Describe(fmt::format("SELECT * FROM `{}`", table));
  if (!shape.ok()) return shape.error();
  // All missing columns are gathered before reporting, so one run names them together.
  std::vector<std::string_view> missing;
  for (std::string_view c : columns) {
    const bool found =
        std::any_of(shape->columns.begin(), shape->columns.end(),
                    [&](const std::string& have) { return base::EqualFoldAscii(have, c); });
    if (!found) missing.push_back(c);
  }
  if (missing.empty()) return {};
  return base::Error(fmt::format("lacks column(s) {}", fmt::join(missing, ", ")));
}

// CheckTable with the cause of a table missing for its case and the GRANT
// of a privilege denied.
base::Error CheckTableFully(db::Engine& engine, std::string_view table,
                            const std::vector<std::string_view>& columns,
                            const Whereabouts* where) {
  base::Error err = CheckTable(engine, table, columns);
  if (err.ok()) return err;
  // The order is safe for every error: NameInOtherCase gives "" unless the table is missing, and
  // WithGrant leaves alone what is not a denied privilege, such as a list of missing columns.
  if (const std::string other = NameInOtherCase(engine, table, err); !other.empty()) {
    return CaseCause(table, other);
  }
  return WithGrant(err, table, where);
}

// Both write-back statements of each table written prepare: the server
// checks the UPDATE privilege when it prepares them.
void CheckWriteBacks(Report& report, db::Engine& engine, const Whereabouts* where) {
  for (const synceas::TableWrites& t : synceas::WrittenTables()) {
    base::Error err;
    // The first statement that fails ends the loop, so each table gets one line even when both
    // would fail for the same reason.
    for (const std::string* sql : {&t.issync, &t.msg}) {
      auto shape = engine.Describe(*sql);
      if (!shape.ok()) {
        // WithGrant searches the wrapped text, so the wrapping must keep the server's own words
        // about the denied privilege.
        err = WithGrant(shape.error().Wrap(fmt::format("\"{}\" does not prepare", *sql)), t.table,
                        where);
        break;
      }
    }
    report.Line(fmt::format("write-back {}", t.table), err);
  }
}

struct TableUse {
  std::string table;
  // Views, not copies: the names put in by TablesUsed are string literals, which live as long as
  // the program.
  std::vector<std::string_view> columns;
};

// The tables read and written through [database]: the spare-part records
// (their write-back), each document table of the kind table, the catalogue.
std::vector<TableUse> TablesUsed() {
  std::vector<TableUse> tables;
  std::set<std::string_view> seen;
  for (const synceas::Kind& k : synceas::Kinds()) {
    // Kinds may share a table. The first one adds the entry and later ones are skipped, so a table
    // is reported once.
    if (!seen.insert(k.table).second) continue;
    TableUse use{std::string(k.table), {"id", "issync", "msg"}};
    if (k.kind == 3 || k.kind == 10) use.columns.emplace_back("useForm");  // the return lookup
    tables.push_back(std::move(use));
  }
  tables.push_back({"apisql", {"sqlname", "sqlstr", "params"}});
  return tables;
}

// The result columns the builders of `sqlname` read that `columns` lacks,
// described per builder; "" when none is missing.
std::string MissingColumns(std::string_view sqlname, const std::vector<std::string>& columns) {
  std::vector<std::string> parts;
  std::set<std::string_view> builders;
  for (const synceas::Kind& k : synceas::Kinds()) {
    if (k.sqlname != sqlname) continue;
    for (const synceas::BuilderColumns& list : synceas::ColumnsReadFor(k.kind)) {
      // A builder that serves several kinds with the same statement is described once.
      if (!builders.insert(list.builder).second) continue;
      std::vector<std::string> missing;
      for (std::string_view want : list.columns) {
        // The exact spelling is required here, unlike in CheckTable, because the builders read
        // result columns with their case.
        if (std::find(columns.begin(), columns.end(), want) != columns.end()) continue;
        auto other_case = std::find_if(columns.begin(), columns.end(), [&](const std::string& c) {
          return base::EqualFoldAscii(c, want);
        });
        // A column present in another case is named with both spellings: if Qty is wanted and the
        // result has qty, the text is "Qty (the result has qty; names are read with their case)".
        missing.push_back(
            other_case == columns.end()
                ? std::string(want)
                : fmt::format("{} (the result has {}; names are read with their case)", want,
                              *other_case));
      }
      if (missing.empty()) continue;
      parts.push_back(fmt::format("{} (read by the {})", fmt::join(missing, ", "), list.builder));
    }
  }
  if (parts.empty()) return "";
  return "the result lacks " + fmt::format("{}", fmt::join(parts, "; "));
}

// Goes from the stored text to the server's view of it and returns the first problem; the later
// steps make sense only when the earlier ones passed.
base::Error CheckStatement(db::Engine& engine, std::string_view sqlname) {
  auto text = db::LookupNamed(engine, sqlname);
  if (!text.ok()) return text.error();
  // Counted in the text first, so a wrong number of marks gets its own message before the server
  // is asked to prepare anything.
  const std::size_t marks = db::CountPlaceholders(*text);
  if (marks != 1) {
    return base::Error(fmt::format(
        "{} \"?\" marks outside quotes and comments; it must have exactly 1, the document key",
        marks));
  }
  auto shape = engine.Describe(*text);
  if (!shape.ok()) return shape.error().Wrap("it does not prepare");
  // The server's count is compared as well, since it may read quotes and comments differently from
  // the count made here.
  if (shape->params != 1) {
    return base::Error(
        fmt::format("the server counts {} \"?\" marks; it must have exactly 1", shape->params));
  }
  // An UPDATE, for example, prepares without trouble but has no result columns.
  if (shape->columns.empty()) return base::Error("it returns no rows (not a query)");
  const std::string missing = MissingColumns(sqlname, shape->columns);
  return missing.empty() ? base::Error() : base::Error(missing);
}

// `where` may be null; the checks still run, and a denied privilege is then reported without its
// GRANT.
void CheckDatabaseUse(Report& report, db::Engine& engine, const Whereabouts* where) {
  for (const TableUse& t : TablesUsed()) {
    report.Line(fmt::format("table {}", t.table),
                CheckTableFully(engine, t.table, t.columns, where));
  }
  CheckWriteBacks(report, engine, where);
  std::set<std::string_view> seen;
  for (const synceas::Kind& k : synceas::Kinds()) {
    if (!seen.insert(k.sqlname).second) continue;
    report.Line(fmt::format("statement {}", k.sqlname), CheckStatement(engine, k.sqlname));
  }
}

base::Error CheckLogin(const CheckInput& in, std::string_view url) {
  const erp::LoginResult login = in.login(url);
  if (!login.err.ok()) return login.err;
  // A login can come back without an error and still be refused, which shows only in the session
  // id. The id is looked at after the error for that reason.
  if (!erp::UsableSessionId(login.SessionId)) {
    return base::Error("the answer holds no usable session id: the ERP refused the login");
  }
  return {};
}

void CheckErp(Report& report, const CheckInput& in, const config::Server& server) {
  const std::string what = "ERP login at EasUrl " + server.EasUrl;
  // EasUrl is required, so an empty one is a failure of its own. It must not reach CheckLogin,
  // where the empty address stands for the login at EasUrl.
  if (server.EasUrl.empty()) {
    report.Line("ERP login at EasUrl", base::Error("EasUrl is empty in [server]"));
  } else {
    report.Line(what, CheckLogin(in, ""));
  }
  // The second address is optional: left empty, it gets no line at all.
  if (!server.EasUrlTem.empty()) {
    report.Line("ERP login at EasUrlTem " + server.EasUrlTem, CheckLogin(in, server.EasUrlTem));
  }
}

// Both connections reach one database: the batch selects through db.dsn
// what it writes back through [database].
void CheckSameDatabase(Report& report, const base::Result<Whereabouts>& database,
                       const base::Result<Whereabouts>& orm) {
  // When either side could not say where it is, nothing can be compared; the error shown is that
  // of [database] if it failed, else that of db.dsn.
  if (!database.ok() || !orm.ok()) {
    report.Line("same database", (database.ok() ? orm : database).error());
    return;
  }
  // Both parts must match: the same database name on another server or port is still a different
  // database.
  if (database->server == orm->server && database->database == orm->database) {
    report.Line(fmt::format("same database {} on {} for both connections", database->database,
                            database->server),
                {});
    return;
  }
  report.Line("same database",
              base::Error(fmt::format(
                  "[database] reaches database {} on {}, db.dsn reaches database {} on {}: the "
                  "batch would select records in one and write their outcome to the other; "
                  "point both at the same database",
                  database->database, database->server, orm->database, orm->server)));
}

void CheckMetricsDirectory(Report& report, const std::string& metrics_path) {
  // Without a metrics path there is nothing to write, so no line is reported.
  if (metrics_path.empty()) return;
  // For /srv/metrics/easync.prom this is /srv/metrics. A file directly under the root leaves an
  // empty text, which is why "/" is tested in its place.
  const std::string dir = metrics_path.substr(0, metrics_path.rfind('/'));
  const std::string why = UnwritableDirectory(dir.empty() ? "/" : dir);
  report.Line(fmt::format("metrics directory {}", dir),
              why.empty() ? base::Error()
                          : base::Error(why + "; the run cannot write " + metrics_path +
                                        ": let the service's user write the directory"));
}

}  // namespace

// in.database may be null and stays the caller's; the db.dsn engine is opened here and lives until
// the function returns.
int RunCheck(const CheckInput& in, const config::Server& server, CheckReport& report) {
  const base::Error no_engine =
      in.database == nullptr ? base::Error("the raw-SQL engine is not set up") : base::Error();
  // The connection text passes through MaskDsn because this name is printed with the finding.
  const bool database_ok = CheckConnection(
      report, "connection [database] of conf/app.ini " + db::MaskDsn(in.database_text), in.database,
      no_engine);

  auto orm = db::OpenEngine(in.orm_text, 2, 1, false);
  const bool orm_ok =
      CheckConnection(report, "connection db.dsn of conf/conf.toml " + db::MaskDsn(in.orm_text),
                      orm.ok() ? orm->get() : nullptr, orm.error());
  // Works on the text alone, so it runs even when the connection failed.
  CheckOptions(report, in.orm_text);
  // Starts as an error so that `where` below stays null when there is no connection to ask.
  base::Result<Whereabouts> database_where = base::Error("no connection");
  if (database_ok) database_where = AskWhere(*in.database);
  if (database_ok && orm_ok) CheckSameDatabase(report, database_where, AskWhere(**orm));
  // Points into database_where, which has to outlive the checks that take it.
  const Whereabouts* where = database_where.ok() ? &*database_where : nullptr;
  if (orm_ok) {
    // Asked on this connection separately: its account may differ from that of [database], and the
    // GRANT must name the one that was denied.
    base::Result<Whereabouts> orm_where = AskWhere(**orm);
    report.Line("table Parts through db.dsn",
                CheckTableFully(**orm, "Parts", db::PartsColumns(),
                                orm_where.ok() ? &*orm_where : nullptr));
  }
  // database_ok also covers the null engine, so the dereference here is reached only with a
  // working one.
  if (database_ok) CheckDatabaseUse(report, *in.database, where);
  CheckMetricsDirectory(report, in.metrics_path);
  if (in.erp) CheckErp(report, in, server);
  return report.Finish();
}

}  // namespace app
