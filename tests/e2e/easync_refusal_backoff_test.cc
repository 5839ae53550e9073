// The refusal backoff (RefusalBackoff in [app]): the built easync and
// easyncctl, staged, against the real MariaDB and the loopback ERP, which
// refuses materials whose number begins with OBS-. Time passes by moving the
// refusal history's times back, never by waiting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "synceas/record_line.h"
#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;

constexpr const char* kBackoffSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  unit VARCHAR(20), msg TEXT, statue BIGINT, issync BIGINT);
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
INSERT INTO apisql VALUES ('syncEASParts', 'SELECT partCode AS materialNumber, name AS materialName, '''' AS materialGroup, '''' AS model, unit AS baseUnit, '''' AS kaClass FROM parts WHERE id = ?', '');
INSERT INTO parts VALUES (1, 'A-1', 'a', 'pcs', 'e', 1, 0), (2, 'OBS-2', 'old belt', 'pcs', 'e', 1, 0),
  (3, 'OBS-3', 'old filter', 'pcs', 'e', 1, 0);
CREATE TABLE bigpartlaid (id BIGINT PRIMARY KEY, msg TEXT, issync BIGINT);
CREATE TABLE bigpartUse LIKE bigpartlaid;
CREATE TABLE bigpartquit LIKE bigpartlaid;
CREATE TABLE bigPartRefund LIKE bigpartlaid;
CREATE TABLE bigparttransfer LIKE bigpartlaid
)SQL";

class RefusalBackoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("backoff", kBackoffSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-BACKOFF"));
    erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [](const RecordedRequest& r) {
      const bool refuse =
          testsupport::ElementText(r.body, "request").find("OBS-") != std::string::npos;
      return testsupport::ErpAnswer{
          200, testsupport::SynMaterialAnswer(
                   refuse ? R"({"success":"0","message":"obsolete parts cannot be synchronised"})"
                          : R"({"success":"1"})")};
    });
    easync_ = testsupport::StageProgram("easync", dir_.path());
    easyncctl_ = testsupport::StageProgram("easyncctl", dir_.path());
  }

  void WriteConf(const std::string& backoff) {
    const auto& s = schema_->server();
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
        "LogFileExt = log\nTimeFormat = 20060102\n" +
            backoff + "\n[server]\nEasName = alice\nEasPassword = pw\nEasUrl = " + erp_.base_url() +
            "\n[database]\nUser = " + s.user + "\nPassword = `" + s.password + "`\nHost = " +
            s.host + ":" + std::to_string(s.port) + "\nName = " + schema_->name() + "\n");
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + schema_->Dsn() + "\"\n");
  }

  std::string HistoryPath() const { return dir_.path() + "runtime/easync.refusals"; }

  // The material numbers the ERP was asked to take since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> numbers;
    const std::vector<RecordedRequest> all = erp_.requests();
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (all[i].path != testsupport::kErpMaterialPath) continue;
      const std::string json = testsupport::ElementText(all[i].body, "request");
      const std::string key = "\"materialNumber\":\"";
      const auto at = json.find(key);
      EXPECT_NE(at, std::string::npos) << json;
      if (at == std::string::npos) continue;
      const auto from = at + key.size();
      numbers.push_back(json.substr(from, json.find('"', from) - from));
    }
    seen_ = all.size();
    return numbers;
  }

  ProgramRun Run() {
    ProgramRun run = testsupport::RunProgram(easync_, {});
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }

  // Moves every time of the refusal history `seconds` into the past.
  void Age(int64_t seconds) {
    std::istringstream in(testsupport::ReadFile(HistoryPath()));
    std::string out;
    for (std::string line; std::getline(in, line);) {
      auto f = synceas::OpenLine("R1", line);
      ASSERT_TRUE(f.has_value()) << line;
      const std::string first = std::to_string(std::stoll((*f)[3]) - seconds);
      const std::string last = std::to_string(std::stoll((*f)[4]) - seconds);
      out += synceas::SealLine("R1", {(*f)[0], (*f)[1], (*f)[2], first, last, (*f)[5], (*f)[6]});
    }
    testsupport::WriteFile(HistoryPath(), out);
  }

  std::string LogText() const { return testsupport::ReadFilesIn(dir_.path() + "runtime/logs"); }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  testsupport::FakeErp erp_;
  std::string easync_;
  std::string easyncctl_;
  std::size_t seen_ = 0;  // requests Sent() has looked at
};

using Numbers = std::vector<std::string>;

TEST_F(RefusalBackoffTest, SentAtItsIntervalsParkedReleasedAndSentAtOnceWhenMended) {
  WriteConf(
      "RefusalBackoff = true\nRefusalBackoffBase = 600\nRefusalBackoffMax = 86400\n"
      "ParkAfterRefusals = 3");
  ProgramRun run = Run();
  EXPECT_EQ(Sent(), (Numbers{"A-1", "OBS-2", "OBS-3"}));
  EXPECT_THAT(LogText(), HasSubstr("refused 2, failed 0, in doubt 0, skipped 0, held 0, "
                                   "held back 0, exit status 0"));

  // Within the first interval: read, unchanged, held back; nothing written back.
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET msg = 'marker' WHERE id = 2").ok());
  run = Run();
  EXPECT_EQ(Sent(), Numbers{});
  EXPECT_THAT(run.out, Not(HasSubstr("++++")));
  EXPECT_THAT(run.err, Not(HasSubstr("EasBatch()")));
  EXPECT_THAT(LogText(), HasSubstr("selected 2, accepted 0, refused 0, failed 0, in doubt 0, "
                                   "skipped 0, held 0, held back 2, exit status 0"));
  auto msg = schema_->Select("SELECT msg FROM parts WHERE id = 2");
  ASSERT_TRUE(msg.ok());
  EXPECT_EQ((*msg)[0][0], "marker");

  // 600 s after the first refusal: sent, refused again (the next interval is 1200 s).
  // (30 s to spare: the runs themselves take real time.)
  Age(570);
  Run();
  EXPECT_EQ(Sent(), Numbers{});
  Age(30);
  Run();
  EXPECT_EQ(Sent(), (Numbers{"OBS-2", "OBS-3"}));
  Age(1170);
  Run();
  EXPECT_EQ(Sent(), Numbers{});
  Age(30);
  Run();  // the third refusal in a row parks both
  EXPECT_EQ(Sent(), (Numbers{"OBS-2", "OBS-3"}));
  EXPECT_THAT(LogText(), HasSubstr("EasBatch parked after 3 refusals in a row (easyncctl retry "
                                   "releases it): 2 OBS-2"));
  Age(int64_t{30} * 86400);
  Run();
  EXPECT_EQ(Sent(), Numbers{});

  // Listed for the operator.
  ProgramRun pending = testsupport::RunProgram(easyncctl_, {"pending", "--json"});
  ASSERT_EQ(pending.status, 0) << pending.err;
  const nlohmann::json j = nlohmann::json::parse(pending.out);
  ASSERT_EQ(j["refused"].size(), 2U) << pending.out;
  EXPECT_EQ(j["refused"][0]["key"], "2");
  EXPECT_EQ(j["refused"][0]["material"], "OBS-2");
  EXPECT_EQ(j["refused"][0]["refusals"], 3);
  EXPECT_TRUE(j["refused"][0]["parked"].get<bool>());
  EXPECT_TRUE(j["refused"][0]["next_try"].is_null());
  EXPECT_EQ(j["refused"][0]["text"], "obsolete parts cannot be synchronised");
  pending = testsupport::RunProgram(easyncctl_, {"pending"});
  EXPECT_THAT(pending.out, HasSubstr("parked: parts 3 material OBS-3, refused 3 times in a row "
                                     "since "));

  // Someone mends record 3 (still refused here, as it stays OBS-): sent at
  // the next run, its history starting again; record 2 stays parked.
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET name = 'old filter, checked' WHERE id = 3").ok());
  Run();
  EXPECT_EQ(Sent(), Numbers{"OBS-3"});
  EXPECT_THAT(LogText(), HasSubstr("EasBatch sends a refused record again, its data changed: 3"));
  pending = testsupport::RunProgram(easyncctl_, {"pending"});
  EXPECT_THAT(pending.out, HasSubstr("backing off: parts 3 material OBS-3, refused 1 time in a "
                                     "row since "));

  // Released by the operator: sent by the next run.
  ProgramRun retry = testsupport::RunProgram(easyncctl_, {"retry", "2"});
  ASSERT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(retry.out, "released parts 2 (material OBS-2, refused 3 times in a row)\n");
  EXPECT_THAT(LogText(), HasSubstr("easyncctl retry: released parts 2 (material OBS-2) by "));
  retry = testsupport::RunProgram(easyncctl_, {"retry", "2"});
  EXPECT_EQ(retry.status, 1);
  EXPECT_THAT(retry.err, HasSubstr("retry: parts 2 is neither backing off nor parked"));
  Run();
  EXPECT_EQ(Sent(), Numbers{"OBS-2"});

  // Accepted once its number is mended: its history is gone, and so is the
  // file once nothing fails.
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET partCode = 'B-2' WHERE id = 2").ok());
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET partCode = 'B-3' WHERE id = 3").ok());
  Run();
  EXPECT_FALSE(std::filesystem::exists(HistoryPath()));
  EXPECT_THAT(LogText(), HasSubstr("accepted 2, refused 0, failed 0, in doubt 0, skipped 0, "
                                   "held 0, held back 0, exit status 0"));
}

// With ReadAhead on, a record backing off may have been read ahead: it is
// still compared as it reads at its turn, and a mended one is sent.
TEST_F(RefusalBackoffTest, WithReadAheadAMendedRecordIsStillSentAtOnce) {
  WriteConf("RefusalBackoff = true\nReadAhead = true");
  Run();
  EXPECT_EQ(Sent(), (Numbers{"A-1", "OBS-2", "OBS-3"}));
  Run();
  EXPECT_EQ(Sent(), Numbers{});
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET name = 'old belt, checked' WHERE id = 2").ok());
  Run();
  EXPECT_EQ(Sent(), Numbers{"OBS-2"});
  EXPECT_THAT(LogText(), HasSubstr("held 0, held back 1, exit status 0"));
}

// A damaged history line is reported and its record sent as if never
// refused; the run goes on. retry --all releases every record.
TEST_F(RefusalBackoffTest, ADamagedHistoryIsNeverFatalAndRetryAllReleasesAll) {
  WriteConf("RefusalBackoff = true\nParkAfterRefusals = 1");
  Run();
  EXPECT_EQ(Sent(), (Numbers{"A-1", "OBS-2", "OBS-3"}));
  std::string text = testsupport::ReadFile(HistoryPath());
  text[text.find("OBS-2")] = 'X';  // record 2's line no longer matches its checksum
  testsupport::WriteFile(HistoryPath(), text);
  const ProgramRun run = Run();
  EXPECT_THAT(run.err, HasSubstr("easync: dropped damaged line 1 of " + HistoryPath() +
                                 " (its record is tried as if never refused)\n"));
  EXPECT_EQ(Sent(), Numbers{"OBS-2"});  // 3 stays parked

  const ProgramRun retry = testsupport::RunProgram(easyncctl_, {"retry", "--all"});
  ASSERT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(retry.out,
            "released parts 2 (material OBS-2, refused 1 time in a row)\n"
            "released parts 3 (material OBS-3, refused 1 time in a row)\n");
  Run();
  EXPECT_EQ(Sent(), (Numbers{"OBS-2", "OBS-3"}));
}

// With the option off (absent or false), every run sends every refused
// record, and the summary line and files are those of before.
TEST_F(RefusalBackoffTest, OffEveryRunSendsEveryRefusedRecord) {
  for (const std::string& setting : {std::string(), std::string("RefusalBackoff = false")}) {
    SCOPED_TRACE(setting);
    WriteConf(setting + "\nParkAfterRefusals = 1");
    for (int i = 0; i < 2; ++i) {
      const ProgramRun run = Run();
      EXPECT_THAT(run.out, HasSubstr("++++++++++++++++ 5 2\n"));
      EXPECT_THAT(run.err, HasSubstr("EasBatch() :obsolete parts cannot be synchronised"));
      const Numbers sent = Sent();
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "OBS-2"), 1);
      EXPECT_EQ(std::count(sent.begin(), sent.end(), "OBS-3"), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(HistoryPath()));
    EXPECT_THAT(LogText(), Not(HasSubstr("held back")));
    const ProgramRun pending = testsupport::RunProgram(easyncctl_, {"pending", "--json"});
    EXPECT_FALSE(nlohmann::json::parse(pending.out).contains("refused")) << pending.out;
  }
}

}  // namespace
