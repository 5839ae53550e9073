#include "app/ctl_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "app/ctl.h"
#include "app/startup.h"
#include "base/exit_status.h"
#include "base/text.h"
#include "db/catalogue.h"
#include "db/dsn.h"
#include "db/orm.h"
#include "db/placeholders.h"
#include "synceas/columns_read.h"
#include "synceas/dispatcher.h"

namespace app {
namespace {

// Counts the failed checks while writing one line per check.
class Report {
 public:
  explicit Report(base::Sink& sink) : sink_(sink) {}
  void Line(std::string_view what, const base::Error& err) {
    if (err.ok()) {
      sink_.Out(fmt::format("OK {}", what));
      return;
    }
    ++failed_;
    sink_.Out(fmt::format("FAIL {}: {}", what, err.text()));
  }
  int status() const { return failed_ == 0 ? base::kExitOk : base::kExitFailed; }

 private:
  base::Sink& sink_;
  int failed_ = 0;
};

// What a connection check shows: the server's version and whether the
// connection is encrypted.
struct ServerFacts {
  std::string version;
  std::string tls_version;  // empty: clear text
  std::string cipher;
};

// Connects and asks for the server's version and the connection's encryption.
base::Result<ServerFacts> AskServer(db::Engine& engine) {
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

std::string Describe(const ServerFacts& facts) {
  const std::string tls = facts.tls_version.empty()
                              ? std::string("not encrypted")
                              : fmt::format("encrypted, {} {}", facts.tls_version, facts.cipher);
  return fmt::format("server {}, {}", facts.version, tls);
}

// A connection check; true when the connection answered.
bool CheckConnection(Report& report, std::string_view what, db::Engine* engine,
                     const base::Error& open_err) {
  base::Result<ServerFacts> facts = open_err.ok() ? AskServer(*engine) : open_err;
  report.Line(facts.ok() ? fmt::format("{} ({})", what, Describe(*facts)) : std::string(what),
              facts.error());
  return facts.ok();
}

// One FAIL line per option of the connection text that nothing acts on.
void CheckOptions(Report& report, std::string_view text) {
  auto dsn = db::ParseDsn(text);
  if (!dsn.ok()) return;  // the connection line said why
  for (const std::string& name : dsn->unsupported) {
    report.Line(fmt::format("db.dsn option {}", name), base::Error(UnsupportedOptionText(name)));
  }
}

// The table exists and has every column of `columns` (without regard to
// case, as the server compares column names).
base::Error CheckTable(db::Engine& engine, std::string_view table,
                       const std::vector<std::string_view>& columns) {
  auto shape = engine.Describe(fmt::format("SELECT * FROM `{}`", table));
  if (!shape.ok()) return shape.error();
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

struct TableUse {
  std::string table;
  std::vector<std::string_view> columns;
};

// The tables read and written through [database]: the spare-part records
// (their write-back), each document table of the kind table, the catalogue.
std::vector<TableUse> TablesUsed() {
  std::vector<TableUse> tables;
  std::set<std::string_view> seen;
  for (const synceas::Kind& k : synceas::Kinds()) {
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
      if (!builders.insert(list.builder).second) continue;
      std::vector<std::string> missing;
      for (std::string_view want : list.columns) {
        if (std::find(columns.begin(), columns.end(), want) != columns.end()) continue;
        auto other_case = std::find_if(columns.begin(), columns.end(), [&](const std::string& c) {
          return base::EqualFoldAscii(c, want);
        });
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

base::Error CheckStatement(db::Engine& engine, std::string_view sqlname) {
  auto text = db::LookupNamed(engine, sqlname);
  if (!text.ok()) return text.error();
  const std::size_t marks = db::CountPlaceholders(*text);
  if (marks != 1) {
    return base::Error(fmt::format(
        "{} \"?\" marks outside quotes and comments; it must have exactly 1, the document key",
        marks));
  }
  auto shape = engine.Describe(*text);
  if (!shape.ok()) return shape.error().Wrap("it does not prepare");
  if (shape->params != 1) {
    return base::Error(
        fmt::format("the server counts {} \"?\" marks; it must have exactly 1", shape->params));
  }
  if (shape->columns.empty()) return base::Error("it returns no rows (not a query)");
  const std::string missing = MissingColumns(sqlname, shape->columns);
  return missing.empty() ? base::Error() : base::Error(missing);
}

void CheckDatabaseUse(Report& report, db::Engine& engine) {
  for (const TableUse& t : TablesUsed()) {
    report.Line(fmt::format("table {}", t.table), CheckTable(engine, t.table, t.columns));
  }
  std::set<std::string_view> seen;
  for (const synceas::Kind& k : synceas::Kinds()) {
    if (!seen.insert(k.sqlname).second) continue;
    report.Line(fmt::format("statement {}", k.sqlname), CheckStatement(engine, k.sqlname));
  }
}

base::Error CheckLogin(const CheckInput& in, std::string_view url) {
  const erp::LoginResult login = in.login(url);
  if (!login.err.ok()) return login.err;
  if (!erp::UsableSessionId(login.SessionId)) {
    return base::Error("the answer holds no usable session id: the ERP refused the login");
  }
  return {};
}

void CheckErp(Report& report, const CheckInput& in, const config::Server& server) {
  const std::string what = "ERP login at EasUrl " + server.EasUrl;
  if (server.EasUrl.empty()) {
    report.Line("ERP login at EasUrl", base::Error("EasUrl is empty in [server]"));
  } else {
    report.Line(what, CheckLogin(in, ""));
  }
  if (!server.EasUrlTem.empty()) {
    report.Line("ERP login at EasUrlTem " + server.EasUrlTem, CheckLogin(in, server.EasUrlTem));
  }
}

}  // namespace

int RunCheck(const CheckInput& in, const config::Server& server, base::Sink& sink) {
  Report report(sink);
  const base::Error no_engine =
      in.database == nullptr ? base::Error("the raw-SQL engine is not set up") : base::Error();
  const bool database_ok = CheckConnection(
      report, "connection [database] of conf/app.ini " + db::MaskDsn(in.database_text), in.database,
      no_engine);

  auto orm = db::OpenEngine(in.orm_text, 2, 1, false);
  const bool orm_ok =
      CheckConnection(report, "connection db.dsn of conf/conf.toml " + db::MaskDsn(in.orm_text),
                      orm.ok() ? orm->get() : nullptr, orm.error());
  CheckOptions(report, in.orm_text);
  if (orm_ok) {
    report.Line("table Parts through db.dsn", CheckTable(**orm, "Parts", db::PartsColumns()));
  }
  if (database_ok) CheckDatabaseUse(report, *in.database);
  if (in.erp) CheckErp(report, in, server);
  return report.status();
}

}  // namespace app
