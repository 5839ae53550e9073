// `easyncctl check` against broken set-ups on real MariaDB servers (the shared
// sandbox and servers of the test's own): each fault is named with its cause
// and the next step, and what works still passes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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

std::string DemoFile(const std::string& name) {
  return testsupport::ReadFile(std::string(EASYNC_SOURCE_DIR) + "/demo/" + name);
}

std::string DemoSchema() {
  return DemoFile("schema.sql") + DemoFile("data.sql") + DemoFile("apisql.sql");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FailLines(const std::string& out) {
  std::vector<std::string> fails;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("FAIL ", 0) == 0) fails.push_back(line);
  }
  return fails;
}

// The connection text of `schema` with `options` after its own.
std::string DsnWith(const testsupport::TestSchema& schema, const std::string& options) {
  return schema.Dsn() + (options.empty() ? "" : "&" + options);
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("ctlcheck", DemoSchema());
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    program_ = testsupport::StageProgram("easyncctl", dir_.path());
  }

  // The settings for `schema`: `database_extra` are more lines of
  // [database], `dsn` the db.dsn (the schema's own when empty).
  void WriteConf(const testsupport::TestSchema& schema, const std::string& database_extra = "",
                 const std::string& dsn = "") {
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
    if (!std::filesystem::exists(dir)) return log;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      log += testsupport::ReadFile(e.path());
    }
    return log;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::string program_;
};

// An option of db.dsn that nothing acts on is a FAIL naming it, and an ERROR
// in the log at every start, never with its value.
TEST_F(CheckTest, AnOptionNothingActsOnIsRefusedByName) {
  const std::string value = "Opt10nValue";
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
  for (const std::string& line : Lines(log)) {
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
    WriteConf(*c.schema, c.database_extra, DsnWith(*c.schema, c.dsn_options));
    const ProgramRun run = Check({password, schema_->server().password});
    EXPECT_EQ(run.status, c.fails == 0 ? 0 : 1) << run.out << run.err;
    for (const std::string& want : c.expected) EXPECT_THAT(run.out, HasSubstr(want));
    EXPECT_EQ(FailLines(run.out).size(), c.fails) << run.out;
  }
}

}  // namespace
