// Malformed settings holding a known secret, given to the built easync and
// easyncctl: whatever they report, the secret shows nowhere, neither on
// standard output or standard error nor in any file they leave beside them
// (the log directory, the metrics file).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramRun;

constexpr const char* kSecret = "S3cretXyZ";

constexpr const char* kSecretsSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  unit VARCHAR(20), msg TEXT, statue BIGINT, issync BIGINT);
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
INSERT INTO parts VALUES (1, 'A-1', 'a', 'pcs', 'e', 1, 0);
)SQL";

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("secrets", kSecretsSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-SECRETS"));
    erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                   testsupport::SynMaterialAnswer(R"({"success":"1"})"));
    easync_ = testsupport::StageProgram("easync", dir_.path());
    ctl_ = testsupport::StageProgram("easyncctl", dir_.path());
    std::filesystem::create_directory(dir_.path() + "metrics");
  }

  // app.ini up to and including [server]'s keys; `server_extra` follows them.
  std::string AppIniHead() const {
    return "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
           "LogFileExt = log\nTimeFormat = 20060102\nMetricsFile = metrics/easync.prom\n"
           "[server]\nEasName = alice\nEasPassword = pw\nEasUrl = " +
           erp_.base_url() + "\n";
  }
  std::string DatabaseSection() const {
    const auto& s = schema_->server();
    // No backquote: a stray one in a case above must run to the end of the file.
    return "[database]\nUser = " + s.user + "\nPassword = " + s.password + "\nHost = " + s.host +
           ":" + std::to_string(s.port) + "\nName = " + schema_->name() + "\n";
  }
  void WriteConf(const std::string& app_ini, const std::string& conf_toml) {
    testsupport::WriteFile(dir_.path() + "conf/app.ini", app_ini);
    testsupport::WriteFile(dir_.path() + "conf/conf.toml", conf_toml);
  }

  // Runs `program`; the secret may show in nothing it printed or left behind.
  ProgramRun Run(const std::string& program, const std::vector<std::string>& args) {
    ProgramRun run = testsupport::RunProgram(program, args);
    EXPECT_THAT(run.out, Not(HasSubstr(kSecret))) << "secret on standard output";
    EXPECT_THAT(run.err, Not(HasSubstr(kSecret))) << "secret on standard error";
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || path.starts_with(dir_.path() + "conf/")) continue;
      EXPECT_THAT(testsupport::ReadFile(path), Not(HasSubstr(kSecret))) << "secret in " << path;
    }
    return run;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  testsupport::FakeErp erp_;
  std::string easync_;
  std::string ctl_;
};

// A line of app.ini that does not parse ends both programs at start-up with
// its line number and, for a value never closed, its key; never its value.
TEST_F(SecretsTest, AMalformedSettingsLineShowsNoValue) {
  struct Case {
    std::string line;    // put after [server]'s keys
    std::string reason;  // the parse failure, "(line N)" added
  } cases[] = {
      // A secret key without its "=" (used to be masked by its known name).
      {"EasPassword S3cretXyZ", "key-value delimiter not found: ******"},
      // A misspelt key: there is no known name to go by.
      {"Eas-Password S3cretXyZ", "key-value delimiter not found: ******"},
      // A password on a line of its own.
      {"S3cretXyZ", "key-value delimiter not found: ******"},
      {"= `S3cretXyZ`", "empty key name: ******"},
      {": S3cretXyZ", "empty key name: ******"},
      {"[server EasPassword = S3cretXyZ", "unclosed section: ******"},
      // A stray backquote or triple quote: the value runs to the end of the file.
      {"EasPassword = `S3cretXyZ", "unclosed multi-line value: EasPassword"},
      {"Password = \"\"\"S3cretXyZ", "unclosed multi-line value: Password"},
      // The "=" forgotten before a value holding ':' and a backquote.
      {"EasPassword S3cretXyZ:`x", "unclosed multi-line value: ******"},
  };
  const std::string head = AppIniHead();
  const auto line_number = std::count(head.begin(), head.end(), '\n') + 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteConf(head + c.line + "\n" + DatabaseSection(),
              "[db]\ndsn = \"" + schema_->Dsn() + "\"\n[http]\nsappwd = \"S3cretXyZ\"\n");
    const std::string reason = "setting.Setup, fail to parse 'conf/app.ini': " + c.reason +
                               " (line " + std::to_string(line_number) + ")\n";
    for (const std::string& program : {easync_, ctl_}) {
      const ProgramRun run = Run(program, program == ctl_ ? std::vector<std::string>{"check"}
                                                          : std::vector<std::string>{});
      EXPECT_EQ(run.status, 1) << program;
      if (program == ctl_) {
        // check names the file and the line in a FAIL line of its own.
        EXPECT_THAT(run.out, HasSubstr("FAIL settings file "));
        EXPECT_THAT(run.out, HasSubstr("conf/app.ini: " + c.reason + " (line " +
                                       std::to_string(line_number) + ")\n"));
      } else {
        EXPECT_THAT(run.err, HasSubstr(reason)) << program;
      }
    }
  }
  EXPECT_TRUE(erp_.requests().empty());
}

// A connection text of conf.toml that does not read, or does not connect:
// the batch's exit messages and the check's FAIL line keep the user name at
// most; the rest of the run still happens and leaves its log and metrics.
TEST_F(SecretsTest, AMalformedConnectionTextShowsNoPassword) {
  const auto& s = schema_->server();
  const std::string target =
      "@tcp(" + s.host + ":" + std::to_string(s.port) + ")/" + schema_->name();
  struct Case {
    std::string dsn;
    std::string shown;  // how the check names the text
  } cases[] = {
      // No "@": the password ran up to the slash and was shown whole.
      {"easync_test:S3cretXyZ/s8", "easync_test:******"},
      {"u:S3cretXyZ@tcp(" + s.host + ":notaport)/d", "u:******"},  // a bad port
      {"u:S3cretXyZ@tcp(" + s.host, "u:******"},                   // address never closed
      {"S3cretXyZ", "******"},                                     // a password alone
      // A text that reads, with a wrong password: only the password goes.
      {s.user + ":S3cretXyZ" + target, s.user + ":******" + target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    WriteConf(AppIniHead() + DatabaseSection(), "[db]\ndsn = \"" + c.dsn + "\"\n");
    const ProgramRun batch = Run(easync_, {});
    EXPECT_NE(batch.status, 0);
    EXPECT_THAT(batch.err, HasSubstr(c.shown));
    const ProgramRun check = Run(ctl_, {"check", "--no-erp"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("FAIL connection db.dsn of conf/conf.toml " + c.shown + ": "));
  }
  // The runs were logged and counted, so those files were searched too.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "metrics/easync.prom"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "runtime/logs"));
}

// conf.toml that does not parse, around a secret: the reader's text names
// line and column only; start-up goes on as it always did.
TEST_F(SecretsTest, AMalformedServiceConfigurationShowsNoValue) {
  const std::string cases[] = {
      "[db]\ndsn = \"u:S3cretXyZ@tcp(h\n",  // a string never closed
      "[http]\nsappwd = S3cretXyZ\n",       // a bare word for a string
      "[http]\nsappwd = 'S3cretXyZ\n",
      "[db]\nactive = \"S3cretXyZ\"\n",  // a string for an integer
      // Values the parser quotes in its description.
      "[http]\nsappwd = tS3cretXyZ\n",             // "expected 'true', saw 'tS'"
      "[http]\nsappwd = 1S3cretXyZ0\n",            // a number cut short
      "[http]\nsappwd = \"S3cret\\qXyZ\"\n",       // an unknown escape
      "[db]\nactive = 98765432109876543210987\n",  // a number too large
  };
  for (const std::string& toml : cases) {
    SCOPED_TRACE(toml);
    WriteConf(AppIniHead() + DatabaseSection(), toml);
    const ProgramRun check = Run(ctl_, {"check", "--no-erp"});
    EXPECT_THAT(check.err, HasSubstr("config Init : line "));
    // Nothing of what the parser quotes from the input, short of the secret.
    for (const char* piece : {"'tS'", "'S'", "\\q", "98765432109876543210987"}) {
      EXPECT_THAT(check.err, Not(HasSubstr(piece)));
    }
    (void)Run(easync_, {});
  }
}

}  // namespace
