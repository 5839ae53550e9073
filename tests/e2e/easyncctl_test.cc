// The built easyncctl: usage, exit statuses and one document synchronised.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::ProgramRun;

// Runs the built easyncctl against a database schema of its own and a fake ERP, and judges it by
// exit status, output, stored rows and the requests the ERP recorded. SetUp only stages the
// program; a test that needs a working configuration calls Stage first, which fills the schema and
// writes settings pointing at both servers. Document 101 has one zero-stock line and one ordinary
// line, while the only material of 102 is the text on which the fake ERP refuses a bill.
constexpr const char* kCtlSchema = R"SQL(
CREATE TABLE bigpartUse (id BIGINT PRIMARY KEY, issync INT DEFAULT 0, msg TEXT);
CREATE TABLE use_lines (doc VARCHAR(32), seq INT, BillNumber VARCHAR(32),
  MaterielNumber VARCHAR(32), isZeroStock VARCHAR(4), BalanceSupplier VARCHAR(32));
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
INSERT INTO apisql VALUES ('syncEASPpartuse', 'SELECT doc AS id, use_lines.* FROM use_lines WHERE doc = ? ORDER BY seq', '');
INSERT INTO bigpartUse (id) VALUES (101), (102);
INSERT INTO use_lines VALUES ('101', 1, 'LY101', 'M1', '1', 'S1'), ('101', 2, 'LY101', 'M2', '0', 'S2'),
  ('102', 1, 'LY102', 'BAD-1', '0', 'S1')
)SQL";

class EasyncctlTest : public ::testing::Test {
 protected:
  void SetUp() override { program_ = testsupport::StageProgram("easyncctl", dir_.path()); }

  // Kept out of SetUp because the usage test relies on there being no conf/ directory beside the
  // program.
  void Stage() {
    auto schema = testsupport::TestSchema::Create("ctl", kCtlSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    erp_ = std::make_unique<testsupport::FakeErp>();
    erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                    testsupport::LoginAnswer("SESSION-CTL-1"));
    // The HTTP status is 200 either way, so a refusal travels only in the answer's body. A bill
    // naming BAD-1 gets status 1 with an error message, which makes document 102 fail and 101
    // pass.
    erp_->SetHandler(
        std::string(testsupport::kErpBillPath), [](const testsupport::RecordedRequest& r) {
          const bool bad = r.body.find("BAD-1") != std::string::npos;
          return testsupport::ErpAnswer{
              200, testsupport::ImportBillAnswer(
                       bad ? R"({"status":"1","billErrors":[{"errorMsgs":["物料不存在"]}]})"
                           : R"({"status":"0"})")};
        });
    const auto& s = schema_->server();
    // The database is described twice, as separate keys here and as one connection text in
    // conf.toml; both must name the same schema.
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
        "LogFileExt = log\nTimeFormat = 20060102\n[server]\nEasName = alice\nEasPassword = pw\n"
        "EasUrl = " +
            erp_->base_url() + "\n[database]\nUser = " + s.user + "\nPassword = `" + s.password +
            "`\nHost = " + s.host + ":" + std::to_string(s.port) + "\nName = " + schema_->name() +
            "\n");
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + schema_->Dsn() + "\"\n");
  }

  // Returns the first row as text. A failed or empty query records a failure and yields an empty
  // vector, so front() is never called on nothing.
  std::vector<std::string> Row(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok() && !rows->empty());
    return rows.ok() && !rows->empty() ? rows->front() : std::vector<std::string>{};
  }

  testsupport::TempDir dir_;
  std::string program_;
  // Null until Stage has run, so Row must not be called before it.
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<testsupport::FakeErp> erp_;
};

TEST_F(EasyncctlTest, UsageErrorsExitTwoWithoutReadingConfiguration) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {{}, ": missing command\n"},
      {{"sync"}, ": sync: missing KIND\n"},
      {{"sync", "x", "1"}, ": sync: KIND must be a number, got x\n"},
      {{"sync", "2"}, ": sync: missing KEY\n"},
      {{"sync", "2", "2001' OR '1'='1"},
       ": sync: KEY must be a document id (decimal digits), got 2001' OR '1'='1\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = testsupport::RunProgram(program_, c.args);
    EXPECT_EQ(run.status, 2);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // for a lone "sync", standard error must open with the program path, ": sync: missing KIND", a
    // newline and "Usage: ".
    EXPECT_EQ(run.err.rfind(program_ + c.first_line + "Usage: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
  const ProgramRun help = testsupport::RunProgram(program_, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("bigparttransfer"), std::string::npos);
  // No configuration was read and no log directory made (there is no conf/).
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "runtime"));
}

TEST_F(EasyncctlTest, SyncsOneDocumentAndReportsAFailure) {
  Stage();
  const ProgramRun ok = testsupport::RunProgram(program_, {"sync", "2", "101"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("++++++++++++++++ 2 101\n"), std::string::npos);
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 101"), (std::vector<std::string>{"1"}));
  // The zero-stock receipt went first, then the issue bill.
  const auto reqs = erp_->requests();
  // Two bills plus the login make three, so the bills sit at 1 and 2. The count is checked before
  // indexing, and before the next run adds requests.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[1].body.find(">006</billType>"), std::string::npos);
  EXPECT_NE(reqs[2].body.find(">100</billType>"), std::string::npos);

  // An ERP refusal exits with 1, not the 2 of a usage error; issync stays 0 and the ERP's message
  // is stored in msg.
  const ProgramRun bad = testsupport::RunProgram(program_, {"sync", "2", "102"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("物料不存在\n"), std::string::npos) << bad.err;
  EXPECT_EQ(Row("SELECT issync, msg FROM bigpartUse WHERE id = 102"),
            (std::vector<std::string>{"0", "物料不存在"}));

  // 8 is a number, so it passes the argument check that would exit with 2, and is turned down
  // later with 1.
  const ProgramRun unknown = testsupport::RunProgram(program_, {"sync", "8", "101"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("未知处理类型\n"), std::string::npos) << unknown.err;
}

}  // namespace
