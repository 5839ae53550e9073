// The built easync, staged with its own conf/, run against the real MariaDB
// and the loopback ERP: what it sends, prints, logs and leaves in the table.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::FakeErp;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;

constexpr const char* kErpPassword = "erp#Secret&1";

constexpr const char* kSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  specification VARCHAR(200), unit VARCHAR(20), category VARCHAR(64), note TEXT, purpose TEXT,
  category2 VARCHAR(64), category3 VARCHAR(64), picpath TEXT, workflowNote TEXT, msg TEXT,
  categoryId BIGINT, categoryId2 BIGINT, categoryId3 BIGINT, isCommon BIGINT,
  createPersonId BIGINT, enable BIGINT, statue BIGINT, chargeId BIGINT, issync BIGINT,
  created_at DATETIME, modifyTime DATETIME, chargeDate DATETIME);
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
INSERT INTO apisql VALUES ('syncEASParts', 'SELECT partCode AS materialNumber, name AS materialName, category AS materialGroup, specification AS model, unit AS baseUnit, category2 AS kaClass FROM parts WHERE id = ? AND partCode <> ''NOSTATEMENT''', '')
)SQL";

class EasyncBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("batch", kSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                    testsupport::LoginAnswer("SESSION-E2E-1"));
    // Materials whose number begins with REJ- are refused with the ERP's message.
    erp_->SetHandler(std::string(testsupport::kErpMaterialPath), [](const RecordedRequest& r) {
      const bool reject =
          testsupport::ElementText(r.body, "request").find("REJ-") != std::string::npos;
      return testsupport::ErpAnswer{
          200, testsupport::SynMaterialAnswer(reject ? R"({"success":"0","message":"物料已停用"})"
                                                     : R"({"success":"1","message":"ok"})")};
    });
    program_ = testsupport::StageProgram("easync", dir_.path());
  }

  // `database_extra`: more lines for the [database] section.
  void WriteConf(const std::string& url, const std::string& url_tem = "",
                 const std::string& database_extra = "", const std::string& app_extra = "") {
    const auto& s = schema_->server();
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\n"
        "LogSaveName = log\nLogFileExt = log\nTimeFormat = 20060102\n" +
            app_extra +
            "[server]\nEasName = alice\nEasPassword = `" +
            std::string(kErpPassword) + "`\nEasUrl = " + url + "\nEasUrlTem = " + url_tem +
            "\nEasTimeout = 20\n"
            "[database]\nUser = " +
            s.user + "\nPassword = `" + s.password + "`\nHost = " + s.host + ":" +
            std::to_string(s.port) + "\nName = " + schema_->name() + "\n" + database_extra);
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + schema_->Dsn() + "\"\n[http]\ntimeout = 30\n");
  }

  ProgramRun Run() {
    ProgramRun run = testsupport::RunProgram(program_, {});
    // No configured password may appear in any output of the run.
    for (const std::string& secret : {std::string(kErpPassword), schema_->server().password}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << "password on standard output";
      EXPECT_EQ(run.err.find(secret), std::string::npos) << "password on standard error";
      EXPECT_EQ(LogText().find(secret), std::string::npos) << "password in the log file";
    }
    return run;
  }

  std::string LogText() const {
    std::string text;
    const std::string logs = dir_.path() + "runtime/logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& e : std::filesystem::directory_iterator(logs)) {
      text += testsupport::ReadFile(e.path());
    }
    return text;
  }

  void Insert(const std::string& values) {
    ASSERT_TRUE(schema_
                    ->Exec("INSERT INTO parts (id, partCode, name, unit, msg, statue, issync) "
                           "VALUES " +
                           values)
                    .ok());
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : std::vector<std::vector<std::string>>{};
  }
  // One member of every material sent, in order ("?" where it is missing).
  std::vector<std::string> Sent(const std::string& member) const {
    std::vector<std::string> values;
    const std::regex value("\"" + member + R"re(":"([^"]*)")re");
    for (const RecordedRequest& r : erp_->requests()) {
      if (r.path != testsupport::kErpMaterialPath) continue;
      std::smatch m;
      const std::string json = testsupport::ElementText(r.body, "request");
      values.push_back(std::regex_search(json, m, value) ? m[1].str() : "?");
    }
    return values;
  }
  std::vector<std::string> SentMaterials() const { return Sent("materialNumber"); }
  int Logins() const {
    int n = 0;
    for (const RecordedRequest& r : erp_->requests()) n += r.path == testsupport::kErpLoginPath;
    return n;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<FakeErp> erp_ = std::make_unique<FakeErp>();
  std::string program_;
};

TEST_F(EasyncBatchTest, SelectsFailedRecordsAndWritesEachOutcomeBack) {
  WriteConf(erp_->base_url());
  Insert(
      "(1, 'BRG-6204', 'Deep groove ball bearing', 'pcs', 'timeout', 1, 0),"
      "(2, 'REJ-0002', 'Obsolete V-belt', 'pcs', 'old error', 1, 0),"
      "(3, 'FLT-0003', 'Hydraulic filter', 'pcs', 'old error', 1, 0),"
      "(4, 'NULLMSG', 'x', 'pcs', NULL, 1, 0),"             // NULL msg: not selected
      "(5, 'EMPTYMSG', 'x', 'pcs', '', 1, 0),"              // empty msg: not selected
      "(6, 'STATUE0', 'x', 'pcs', 'e', 0, 0),"              // status 0: not selected
      "(7, 'SYNCED', 'x', 'pcs', 'e', 1, 1),"               // already synchronised
      "(8, 'NOUNIT', 'Seal without unit', '', 'e', 1, 0),"  // skipped, untouched
      "(42, 'SNS-0042', 'Proximity sensor', 'pcs', 'e', 1, 0)");
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;

  // Three jobs and one more, in row order; the second fails, the rest still run.
  EXPECT_EQ(SentMaterials(),
            (std::vector<std::string>{"BRG-6204", "REJ-0002", "FLT-0003", "SNS-0042"}));
  EXPECT_NE(run.out.find("++++++++++++++++ 5 42\n"), std::string::npos) << run.out;
  EXPECT_EQ(Logins(), 1);  // one login serves every record

  const std::regex console(
      R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=error msg="EasBatch\(\) :物料已停用"\n)re");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(run.err, m, console)) << run.err;
  const std::regex level("level=error");
  EXPECT_EQ(std::distance(std::sregex_iterator(run.err.begin(), run.err.end(), level),
                          std::sregex_iterator()),
            1);

  EXPECT_EQ(Rows("SELECT id, issync, msg FROM parts ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"1", "1", "timeout"},  // success keeps the old message
                {"2", "0", "物料已停用"},
                {"3", "1", "old error"},
                {"4", "0", "NULL"},
                {"5", "0", ""},
                {"6", "0", "e"},
                {"7", "1", "e"},
                {"8", "0", "e"},
                {"42", "1", "e"},
            }));
  // The log directory below the program's own directory, named on standard error.
  EXPECT_NE(run.err.find(dir_.path() + "runtime/logs/\n"), std::string::npos);
  EXPECT_NE(LogText().find("[EASWebServicInsertParts 物料已停用]"), std::string::npos);
}

TEST_F(EasyncBatchTest, EveryRecordFailingStillEndsWithStatusZero) {
  // The broker's login fails: every record gets the broker's failure text.
  erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 500, "");
  WriteConf(erp_->base_url());
  Insert("(1, 'A-1', 'a', 'pcs', 'e', 1, 0), (2, 'NOSTATEMENT', 'b', 'pcs', 'e', 1, 0)");
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Rows("SELECT id, msg FROM parts ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "eas登录失败,sessionid:error: EOF"},
                                                   {"2", "查询结果为空"}}));
  EXPECT_NE(run.err.find(R"(msg="EasBatch() :查询结果为空")"), std::string::npos) << run.err;
}

TEST_F(EasyncBatchTest, EasUrlTemLogsInDirectlyForEveryRecord) {
  FakeErp other;
  other.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                  testsupport::LoginAnswer("SESSION-TEM-1"));
  other.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                  testsupport::SynMaterialAnswer(R"({"success":"1"})"));
  WriteConf(erp_->base_url(), other.base_url());
  Insert("(1, 'A-1', 'a', 'pcs', 'e', 1, 0), (2, 'A-2', 'b', 'pcs', 'e', 1, 0)");
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(erp_->requests().empty());  // the broker's ERP is never asked
  int logins = 0;
  for (const RecordedRequest& r : other.requests()) {
    logins += r.path == testsupport::kErpLoginPath;
    if (r.path == testsupport::kErpMaterialPath) {
      EXPECT_NE(r.body.find("SESSION-TEM-1"), std::string::npos);
    }
  }
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM parts WHERE issync = 1"),
            (std::vector<std::vector<std::string>>{{"2"}}));
}

// By default each record is read at its own turn, after the record before
// it was written back, so a change made meanwhile is what the ERP receives.
// With ReadAhead the next record's document is read while the ERP works on
// the current one, so a change made to it meanwhile is not sent; it is read
// again at its turn when the answer took longer than a read-ahead may be old,
// and every document is read at its turn when the run echoes its SQL. A
// record whose read-ahead found nothing is read and reported at its turn,
// once.
TEST_F(EasyncBatchTest, EachRecordIsReadAtItsTurnUnlessReadAheadIsOn) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* database_extra;
    const char* app_extra;
    milliseconds answer_after;  // once the change is made
    const char* sent_name;      // of record 2
  } cases[] = {
      {"default: read at its turn", "", "", milliseconds(0), "Renamed"},
      {"read ahead", "", "ReadAhead = true\n", milliseconds(0), "Belt"},
      {"answered after the read-ahead's age limit", "", "ReadAhead = true\n", milliseconds(2500),
       "Renamed"},
      {"SQL echo on", "ShowSqllog = true\n", "ReadAhead = true\n", milliseconds(0), "Renamed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    erp_->Clear();
    erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                    testsupport::LoginAnswer("SESSION-E2E-1"));
    // While record 1 is with the ERP, record 2 is renamed.
    erp_->SetHandler(std::string(testsupport::kErpMaterialPath), [&](const RecordedRequest& r) {
      testsupport::ErpAnswer a{200, testsupport::SynMaterialAnswer(R"({"success":"1"})")};
      if (testsupport::ElementText(r.body, "request").find("BRG-1") != std::string::npos) {
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_TRUE(schema_->Exec("UPDATE parts SET name = 'Renamed' WHERE id = 2").ok());
        a.delay = c.answer_after;
      }
      return a;
    });
    std::filesystem::remove_all(dir_.path() + "runtime/logs");
    ASSERT_TRUE(schema_->Exec("DELETE FROM parts").ok());
    WriteConf(erp_->base_url(), "", c.database_extra, c.app_extra);
    Insert(
        "(1, 'BRG-1', 'Bearing', 'pcs', 'e', 1, 0), (2, 'BLT-2', 'Belt', 'pcs', 'e', 1, 0),"
        "(3, 'NOSTATEMENT', 'x', 'pcs', 'e', 1, 0)");
    const ProgramRun run = Run();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SentMaterials(), (std::vector<std::string>{"BRG-1", "BLT-2"}));
    EXPECT_EQ(Sent("materialName"), (std::vector<std::string>{"Bearing", c.sent_name}));
    EXPECT_EQ(Rows("SELECT id, issync, msg FROM parts ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"1", "1", "e"}, {"2", "1", "e"}, {"3", "0", "查询结果为空"}}));
    const std::string log = LogText();
    const std::string empty_read = "[CheckEASWebServiceParts select len is 0 0]";
    const std::size_t at = log.find(empty_read);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(empty_read, at + 1), std::string::npos) << log;
  }
}

TEST_F(EasyncBatchTest, FailedSelectionEndsWithStatusTwoBeforeAnyJob) {
  WriteConf(erp_->base_url());
  ASSERT_TRUE(schema_->Exec("DROP TABLE parts").ok());
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("doesn't exist"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("++++++++++++++++"), std::string::npos);
  EXPECT_TRUE(erp_->requests().empty());
}

TEST_F(EasyncBatchTest, NothingToDoEndsQuietly) {
  WriteConf(erp_->base_url());
  Insert("(1, 'A-1', 'a', 'pcs', '', 1, 0)");
  const ProgramRun run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("++++++++++++++++"), std::string::npos);
  EXPECT_EQ(run.err.find("level="), std::string::npos);
  EXPECT_TRUE(erp_->requests().empty());
}

}  // namespace
