// `easyncctl check` against broken set-ups on real MariaDB servers (the shared
// sandbox and servers of the test's own): each fault is named with its cause
// and the next step, and what works still passes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "db/dsn.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"
#include "tests/support/tls_certs.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramRun;

// Runs a staged copy of easyncctl against a demo schema and judges it by its exit status and by
// the OK, WARN and FAIL lines it prints. Settings travel in two files beside the program:
// conf/app.ini holds the [database] connection and conf/conf.toml holds db.dsn, so a test can
// break one while the other still works. The fixture makes the schema and stages the program but
// writes no settings, so each test must write both files before its first run. FAIL lines are
// counted as well as matched, so a fault that spills over into other checks is caught too.
std::string DemoSchema() {
  return testsupport::DemoFile("schema.sql") + testsupport::DemoFile("data.sql") +
         testsupport::DemoFile("apisql.sql");
}

// Keeps the lines in the order they were printed, so a test can compare the whole list. Calling
// rfind with position 0 only tries the start of the line, which makes it a prefix test: a "FAIL "
// further along a line does not count.
std::vector<std::string> FailLines(const std::string& out) {
  std::vector<std::string> fails;
  for (const std::string& line : testsupport::Lines(out)) {
    if (line.rfind("FAIL ", 0) == 0) fails.push_back(line);
  }
  return fails;
}

// The connection text of `schema` with `options` after its own.
std::string DsnWith(const testsupport::TestSchema& schema, const std::string& options) {
  // Joining with "&" relies on the schema's own text already carrying at least one option. Empty
  // `options` add nothing, not even a trailing "&".
  return schema.Dsn() + (options.empty() ? "" : "&" + options);
}

// Holds one demo schema on the shared sandbox and one temporary directory that serves as the
// program's installation. Tests that need another kind of server start their own and pass its
// schema to WriteConf.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("ctlcheck", DemoSchema());
    // A fatal failure here ends SetUp, and googletest then skips the test body, so no test
    // dereferences a null schema_.
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    // The program is staged inside dir_, next to the conf/ that the tests write and the runtime/
    // that it logs to.
    program_ = testsupport::StageProgram("easyncctl", dir_.path());
  }

  // The settings for `schema`: `database_extra` are more lines of
  // [database], `dsn` the db.dsn (the schema's own when empty).
  void WriteConf(const testsupport::TestSchema& schema, const std::string& database_extra = "",
                 const std::string& dsn = "") {
    // Host, port and account come from the schema's own server, so the same function serves the
    // sandbox and a server started by a test. The password stands between backquotes because an
    // unquoted "#" would cut it. `database_extra` comes last, while [database] is still the open
    // section.
    const auto& s = schema.server();
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\n"
        "LogSaveName = log\nLogFileExt = log\nTimeFormat = 20060102\n"
        "[server]\nEasName = alice\nEasPassword = x\nEasUrl = http://127.0.0.1:1\n"
        "[database]\nUser = " +
            s.user + "\nPassword = `" + s.password + "`\nHost = " + s.host + ":" +
            std::to_string(s.port) + "\nName = " + schema.name() + "\n" + database_extra);
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + (dsn.empty() ? schema.Dsn() : dsn) + "\"\n");
  }

  // Leaves out the ERP login, since EasUrl in these settings is only a placeholder address. The
  // secrets are looked for with EXPECT, so the run is still returned and the caller's own checks
  // go on. No secret may be empty: an empty string is found in any output.
  ProgramRun Check(const std::vector<std::string>& secrets) {
    ProgramRun run = testsupport::RunProgram(program_, {"check", "--no-erp"});
    for (const std::string& secret : secrets) {
      EXPECT_THAT(run.out, Not(HasSubstr(secret))) << "secret on standard output";
      EXPECT_THAT(run.err, Not(HasSubstr(secret))) << "secret on standard error";
    }
    return run;
  }

  std::string LogText() const {
    std::string log;
    const std::string dir = dir_.path() + "runtime/logs";
    // Iterating over a missing directory would throw, so a program that logged nothing gives an
    // empty text instead.
    if (!std::filesystem::exists(dir)) return log;
    // Every file is read, whatever its name, so the result does not hang on the date in the log's
    // name. The order of the files is unspecified: use the text for searching and counting, not
    // for sequence.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      log += testsupport::ReadFile(e.path());
    }
    return log;
  }

  // Declared first and so destroyed last, after the schema.
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::string program_;
};

// The settings with the shared sandbox's schema of the test, but as `user`
// with `password` written as `password_line` in [database].
std::string AppIni(const testsupport::TestSchema& schema, const std::string& user,
                   const std::string& password_line, const std::string& app_extra = "") {
  const auto& s = schema.server();
  return "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
         "LogFileExt = log\nTimeFormat = 20060102\n" +
         app_extra + "[server]\nEasName = alice\nEasPassword = x\nEasUrl = http://127.0.0.1:1\n" +
         "[database]\nUser = " + user + "\nPassword = " + password_line + "\nHost = " + s.host +
         ":" + std::to_string(s.port) + "\nName = " + schema.name() + "\n";
}

// Broken set-ups on the shared sandbox, one at a time: each is named with its
// cause and the next step, and only its own lines fail.
TEST_F(CheckTest, NamesTheCauseOfEachBrokenSetUp) {
  // Accounts belong to the whole server and not to one schema, so the process id keeps test
  // processes running side by side apart.
  const std::string user = "easync_chk_" + std::to_string(::getpid());
  // The "#" is there for the case that writes the password without backquotes. The same text is
  // harmless in the cases that quote it.
  const std::string password = "ab#cd;ef";
  const std::string db = schema_->name();
  ASSERT_TRUE(schema_
                  ->Exec("DROP USER IF EXISTS '" + user + "'@'%'; CREATE USER '" + user +
                         "'@'%' IDENTIFIED BY '" + password + "'; GRANT SELECT ON `" + db +
                         "`.* TO '" + user + "'@'%'")
                  .ok());
  // bigpartquit is left out on purpose. The account may read everything and update these five
  // tables, so exactly one write-back fails to prepare.
  for (const char* table :
       {"bigpartlaid", "bigpartUse", "bigPartRefund", "parts", "bigparttransfer"}) {
    ASSERT_TRUE(schema_
                    ->Exec(std::string("GRANT UPDATE ON `") + db + "`.`" + table + "` TO '" + user +
                           "'@'%'")
                    .ok());
  }
  auto other = testsupport::TestSchema::Create("ctlcheck_other", DemoSchema());
  ASSERT_TRUE(other.ok()) << other.error().text();
  const std::string grant = "GRANT UPDATE ON `" + db + "`.`bigpartquit` TO '" + user + "'@'%'";
  const std::string dir = dir_.path();
  // The program prints the resolved path, which differs from dir_.path() if the temporary
  // directory is reached through a link. The weak form also accepts a file that is not there yet.
  const std::string real_ini = std::filesystem::weakly_canonical(dir + "conf/app.ini").string();

  // `fails` and `warns` are exact counts and `expected` holds substrings. A row can thus name one
  // line closely and still prove that nothing else went wrong.
  struct Case {
    const char* name;
    std::string app_ini;
    std::string dsn;                    // "" the schema's own
    std::vector<std::string> expected;  // lines, or their beginnings, of the output
    int fails;
    int warns = 0;
  } cases[] = {
      {"UPDATE revoked on one table",
       AppIni(*schema_, user, "`" + password + "`"),
       "",
       {"FAIL write-back bigpartquit: \"update bigpartquit set issync = 1 where id =?\" does not "
        "prepare: Error 1142 (42000): UPDATE command denied to user '" +
            user + "'@'127.0.0.1' for table `" + db +
            "`.`bigpartquit`; the database user lacks the UPDATE privilege on bigpartquit; as an "
            "administrator of the server: " +
            grant + "\n",
        "OK write-back bigpartUse\n"},
       1},
      {"password cut at an unquoted #",
       AppIni(*schema_, user, password),
       "",
       {"WARN settings file " + real_ini +
            " line 13: the value of Password in [database] holds an unquoted \"#\": the rest "
            "of the line is read as a comment and the value is cut there, so the server gets "
            "another one; write the value between backquotes: Password = `...`\n",
        "FAIL connection [database] of conf/app.ini"},
       1,
       1},
      {"a line that is not a key",
       AppIni(*schema_, schema_->server().user, "`" + schema_->server().password + "`") +
           "this line has no delimiter\n",
       "",
       {"FAIL settings file " + real_ini + ": key-value delimiter not found: ****** (line 16)\n"},
       1},
      {"the two connections to different databases",
       AppIni(*schema_, schema_->server().user, "`" + schema_->server().password + "`"),
       (*other)->Dsn(),
       {"FAIL same database: [database] reaches database " + db + " on ",
        "db.dsn reaches database " + (*other)->name() + " on "},
       1},
      {"metrics directory missing",
       AppIni(*schema_, schema_->server().user, "`" + schema_->server().password + "`",
              "MetricsFile = " + dir + "no-such-dir/easync.prom\n"),
       "",
       {"FAIL metrics directory " + dir + "no-such-dir: " + dir +
        "no-such-dir cannot be looked at: No such file or directory; the run cannot write " + dir +
        "no-such-dir/easync.prom: let the service's user write the directory\n"},
       1},
      {"metrics directory present",
       AppIni(*schema_, schema_->server().user, "`" + schema_->server().password + "`",
              "MetricsFile = " + dir + "runtime/easync.prom\n"),
       "",
       {"OK metrics directory " + dir + "runtime\n"},
       0},
  };
  // Made by hand so that the case of the present metrics directory does not depend on an earlier
  // run having created it.
  std::filesystem::create_directories(dir + "runtime");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(dir + "conf/app.ini", c.app_ini);
    testsupport::WriteFile(dir + "conf/conf.toml",
                           "[db]\ndsn = \"" + (c.dsn.empty() ? schema_->Dsn() : c.dsn) + "\"\n");
    // The rows switch between the restricted account and the server's own, so both passwords are
    // looked for each time.
    const ProgramRun run = Check({password, schema_->server().password});
    // A warning alone does not change the exit status; only a FAIL line turns it into 1.
    EXPECT_EQ(run.status, c.fails == 0 ? 0 : 1) << run.out << run.err;
    for (const std::string& want : c.expected) EXPECT_THAT(run.out, HasSubstr(want));
    EXPECT_EQ(static_cast<int>(FailLines(run.out).size()), c.fails) << run.out;
    int warns = 0;
    for (const std::string& line : testsupport::Lines(run.out))
      warns += line.rfind("WARN ", 0) == 0;
    EXPECT_EQ(warns, c.warns) << run.out;
  }

  // The GRANT the check named is the one that was missing.
  ASSERT_TRUE(schema_->Exec(grant).ok());
  // The loop ended with settings that use the server's own account. Without going back to the
  // first row's, the check would pass whatever the GRANT did.
  testsupport::WriteFile(dir + "conf/app.ini", cases[0].app_ini);
  testsupport::WriteFile(dir + "conf/conf.toml", "[db]\ndsn = \"" + schema_->Dsn() + "\"\n");
  const ProgramRun fixed = Check({password});
  EXPECT_EQ(fixed.status, 0) << fixed.out;
  EXPECT_TRUE(schema_->Exec("DROP USER '" + user + "'@'%'").ok());
}

// A server that compares table names with their case (Debian's default):
// `Parts` missing beside `parts` is named with the cause and both ways out,
// and the view it proposes is enough.
TEST_F(CheckTest, NamesTheCaseOfTableNamesAndTheWaysOut) {
  // Outlives the server whose files lie in it, because locals are destroyed in reverse order.
  testsupport::TempDir own_dir;
  auto own =
      testsupport::OwnServer::Start(own_dir.path() + "mdb", {"MDB_LOWER_CASE_TABLE_NAMES=0"});
  ASSERT_TRUE(own.ok()) << own.error().text();
  // The third argument places the schema on the test's own server; schema_ stays on the sandbox
  // and is not used here.
  auto schema = testsupport::TestSchema::Create("ctlcheck", DemoSchema(), (*own)->server());
  ASSERT_TRUE(schema.ok()) << schema.error().text();
  WriteConf(**schema);
  const ProgramRun run = Check({(*own)->server().password});
  EXPECT_EQ(run.status, 1);
  // Comparing the whole list also shows that the lower-case spelling of the table breaks no other
  // check.
  EXPECT_EQ(FailLines(run.out),
            std::vector<std::string>{
                "FAIL table Parts through db.dsn: table Parts does not exist, but parts does: "
                "this server compares table names with their case (lower_case_table_names=0) "
                "and easync names the table Parts. Either run the server with "
                "lower_case_table_names=1 (set before its data directory is made), or create a "
                "view named Parts over parts: CREATE VIEW `Parts` AS SELECT * FROM `parts`"})
      << run.out;

  ASSERT_TRUE((*schema)->Exec("CREATE VIEW `Parts` AS SELECT * FROM `parts`").ok());
  const ProgramRun mended = Check({(*own)->server().password});
  EXPECT_EQ(mended.status, 0) << mended.out;
  // The newline right after the name means the line ends there, with no reason attached.
  EXPECT_THAT(mended.out, HasSubstr("OK table Parts through db.dsn\n"));
}

TEST_F(CheckTest, JsonHoldsEveryCheckWithItsStatus) {
  WriteConf(*schema_, "", DsnWith(*schema_, "collation=x"));
  const ProgramRun run = testsupport::RunProgram(program_, {"check", "--no-erp", "--json"});
  EXPECT_EQ(run.status, 1);
  // Parsing throws if anything but one JSON document is on standard output, which fails the test.
  const auto doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc.at("ok"), false);
  int ok = 0;
  int failed = 0;
  for (const auto& c : doc.at("checks")) {
    if (c.at("status") == "ok") {
      ++ok;
      EXPECT_FALSE(c.contains("reason"));
    } else {
      ++failed;
      EXPECT_EQ(c.at("status"), "fail");
      EXPECT_EQ(c.at("check"), "db.dsn option collation");
      EXPECT_THAT(c.at("reason").get<std::string>(), HasSubstr("is not supported"));
    }
  }
  EXPECT_EQ(failed, 1);
  // The unsupported option adds one failed entry and stops nothing: two connections, the
  // same-database check, Parts, seven tables, six write-backs and five statements make 2 + 1 + 1 +
  // 7 + 6 + 5 = 22.
  EXPECT_EQ(ok, 22) << run.out;
}

// An option of db.dsn that nothing acts on is a FAIL naming it, and an ERROR
// in the log at every start, never with its value.
TEST_F(CheckTest, AnOptionNothingActsOnIsRefusedByName) {
  // An unusual text, so finding it in the output or the log can only mean that the value leaked.
  const std::string value = "Opt10nValue";
  // tls=false is a supported option and rides along to show that only the unsupported one is
  // named.
  WriteConf(*schema_, "", DsnWith(*schema_, "collation=" + value + "&tls=false"));
  const ProgramRun first = Check({value, schema_->server().password});
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_EQ(FailLines(first.out),
            std::vector<std::string>{
                "FAIL db.dsn option collation: db.dsn of conf/conf.toml: the option collation is "
                "not supported and has no effect; remove it (supported: charset, parseTime, loc, "
                "tls, tlsCaFile, timeout, readTimeout, writeTimeout)"});
  const ProgramRun second = Check({value});
  EXPECT_EQ(second.status, 1);
  const std::string log = LogText();
  EXPECT_THAT(log, Not(HasSubstr(value)));
  std::size_t errors = 0;
  // Both texts must stand on the same line for it to count. Two runs have to give 2, so the second
  // start must neither skip the message nor wipe the first one's log.
  for (const std::string& line : testsupport::Lines(log)) {
    errors += line.find("[ERROR]") != std::string::npos &&
              line.find("the option collation is not supported") != std::string::npos;
  }
  EXPECT_EQ(errors, 2u) << log;
}

// Each connection line says whether it is encrypted; a TLS that was asked
// for and cannot be had is a FAIL, never clear text.
TEST_F(CheckTest, SaysWhetherEachConnectionIsEncrypted) {
  testsupport::TempDir own_dir;
  auto certs = testsupport::MakeTestCertificates(own_dir.path());
  ASSERT_TRUE(certs.ok()) << certs.error().text();
  auto own = testsupport::OwnServer::Start(
      own_dir.path() + "mdb",
      {"MDB_SSL_CERT=" + certs->server_cert, "MDB_SSL_KEY=" + certs->server_key});
  ASSERT_TRUE(own.ok()) << own.error().text();
  auto tls_schema = testsupport::TestSchema::Create("ctlcheck", DemoSchema(), (*own)->server());
  ASSERT_TRUE(tls_schema.ok()) << tls_schema.error().text();
  const std::string password = (*own)->server().password;

  // The schema pointers are borrowed from tls_schema and schema_, which outlive the table. The CA
  // path is escaped only for db.dsn, where it is one value among "&"-separated options; the ini
  // file takes it as written.
  struct Case {
    const char* name;
    const testsupport::TestSchema* schema;
    std::string database_extra;
    std::string dsn_options;
    std::vector<std::string> expected;  // substrings of the output, in any order
    std::size_t fails;
  } cases[] = {
      {"both verified with the CA file",
       tls_schema->get(),
       "Tls = true\nTlsCaFile = " + certs->ca + "\n",
       "tls=true&tlsCaFile=" + db::EscapeDsnValue(certs->ca),
       {"OK connection [database] of conf/app.ini", "OK connection db.dsn of conf/conf.toml",
        ", encrypted, TLSv1.3 "},
       0},
      {"engine skip-verify, db.dsn in clear text",
       tls_schema->get(),
       "Tls = skip-verify\n",
       "",
       {", encrypted, TLSv1.3 ", ", not encrypted)"},
       0},
      {"engine verified against the system's CAs",
       tls_schema->get(),
       "Tls = true\n",
       "",
       {"FAIL connection [database] of conf/app.ini", "unable to get local issuer certificate"},
       1},
      {"tls=true against a server without TLS",
       schema_.get(),
       "",
       "tls=true",
       {"FAIL connection db.dsn of conf/conf.toml",
        "SSL is required, but the server does not support it"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row rewrites both files, so no TLS option is carried over from the row before.
    WriteConf(*c.schema, c.database_extra, DsnWith(*c.schema, c.dsn_options));
    const ProgramRun run = Check({password, schema_->server().password});
    EXPECT_EQ(run.status, c.fails == 0 ? 0 : 1) << run.out << run.err;
    for (const std::string& want : c.expected) EXPECT_THAT(run.out, HasSubstr(want));
    // When [database] cannot connect, the checks that need it add no FAIL lines of their own, so
    // the count stays at 1.
    EXPECT_EQ(FailLines(run.out).size(), c.fails) << run.out;
  }
}

}  // namespace
