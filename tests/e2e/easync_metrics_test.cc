// The metrics file and the run's summary line: the built easync, staged with
// MetricsFile set, against the real MariaDB and the loopback ERP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using ::testing::HasSubstr;
using testsupport::FakeErp;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;

constexpr const char* kMetricsSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  unit VARCHAR(20), msg TEXT, statue BIGINT, issync BIGINT);
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
INSERT INTO apisql VALUES ('syncEASParts', 'SELECT partCode AS materialNumber, name AS materialName, '''' AS materialGroup, '''' AS model, unit AS baseUnit, '''' AS kaClass FROM parts WHERE id = ?', '');
INSERT INTO parts VALUES (1, 'A-1', 'a', 'pcs', 'e', 1, 0), (2, 'REJ-2', 'b', 'pcs', 'e', 1, 0),
  (3, 'A-3', 'c', 'pcs', 'e', 1, 0), (4, 'A-4', 'no unit', '', 'e', 1, 0)
)SQL";

// The samples of a metrics file, by metric name; comment lines must be HELP or TYPE.
std::map<std::string, std::string> ParseMetrics(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    const std::size_t blank = line.find(' ');
    EXPECT_NE(blank, std::string::npos) << line;
    EXPECT_TRUE(samples.emplace(line.substr(0, blank), line.substr(blank + 1)).second) << line;
  }
  return samples;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class EasyncMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("metrics", kMetricsSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-METRICS"));
    // Materials whose number begins with REJ- are refused while reject_ holds.
    erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [this](const RecordedRequest& r) {
      const bool reject =
          reject_ && testsupport::ElementText(r.body, "request").find("REJ-") != std::string::npos;
      if (slow_) std::this_thread::sleep_for(std::chrono::seconds(3));
      return testsupport::ErpAnswer{
          200, testsupport::SynMaterialAnswer(reject ? R"({"success":"0","message":"refused"})"
                                                     : R"({"success":"1"})")};
    });
    program_ = testsupport::StageProgram("easync", dir_.path());
    std::filesystem::create_directory(dir_.path() + "metrics");
    WriteConf("metrics/easync.prom", schema_->Dsn());
  }

  void WriteConf(const std::string& metrics_file, const std::string& dsn) {
    const auto& s = schema_->server();
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
        "LogFileExt = log\nTimeFormat = 20060102\nMetricsFile = " +
            metrics_file + "\n[server]\nEasName = alice\nEasPassword = pw\nEasUrl = " +
            erp_.base_url() + "\n[database]\nUser = " + s.user + "\nPassword = `" + s.password +
            "`\nHost = " + s.host + ":" + std::to_string(s.port) + "\nName = " + schema_->name() +
            "\n");
    testsupport::WriteFile(dir_.path() + "conf/conf.toml", "[db]\ndsn = \"" + dsn + "\"\n");
  }

  std::string MetricsPath() const { return dir_.path() + "metrics/easync.prom"; }
  std::map<std::string, std::string> Metrics() const {
    return ParseMetrics(testsupport::ReadFile(MetricsPath()));
  }
  std::string LogText() const { return testsupport::ReadFilesIn(dir_.path() + "runtime/logs"); }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  FakeErp erp_;
  std::atomic<bool> reject_{true};  // read on the ERP's threads
  std::atomic<bool> slow_{false};   // each material answer waits 3 seconds
  std::string program_;
};

TEST_F(EasyncMetricsTest, CountsEachRunAndKeepsTheLastCleanOne) {
  const auto before = std::chrono::system_clock::now();
  const ProgramRun first = testsupport::RunProgram(program_, {});
  ASSERT_EQ(first.status, 0) << first.err;
  std::map<std::string, std::string> m = Metrics();
  EXPECT_EQ(m.size(), 13u);  // no clean run yet: easync_clean_run_known, no timestamp
  EXPECT_EQ(m["easync_last_run_selected_records"], "4");
  EXPECT_EQ(m["easync_last_run_accepted_records"], "2");
  EXPECT_EQ(m["easync_last_run_refused_records"], "1");
  EXPECT_EQ(m["easync_last_run_skipped_records"], "1");
  EXPECT_EQ(m["easync_last_run_held_records"], "0");
  EXPECT_EQ(m["easync_last_run_exit_status"], "0");
  // A record failed, none before: no clean run yet, and no timestamp for it.
  EXPECT_EQ(m["easync_clean_run_known"], "0");
  EXPECT_EQ(m.count("easync_last_clean_run_timestamp_seconds"), 0u);
  const int64_t start = std::stoll(m["easync_last_run_start_timestamp_seconds"]);
  EXPECT_NEAR(start,
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count(),
              5);
  EXPECT_TRUE(std::regex_match(m["easync_last_run_duration_seconds"], std::regex(R"(\d+\.\d{3})")));
  EXPECT_THAT(LogText(), HasSubstr("[easync run: selected 4, accepted 2, refused 1, failed 0, "
                                   "in doubt 0, skipped 1, held 0, exit status 0, "));
  // Standard output and standard error have no line of their own about it.
  EXPECT_THAT(first.out, ::testing::Not(HasSubstr("selected")));
  EXPECT_THAT(first.err, ::testing::Not(HasSubstr("metrics")));

  // The ERP accepts everything now: the refused record goes through, a clean run.
  reject_ = false;
  const ino_t first_inode = Inode(MetricsPath());
  const ProgramRun second = testsupport::RunProgram(program_, {});
  ASSERT_EQ(second.status, 0) << second.err;
  m = Metrics();
  EXPECT_EQ(m["easync_last_run_selected_records"], "2");  // the refused one and the skipped one
  EXPECT_EQ(m["easync_last_run_accepted_records"], "1");
  EXPECT_EQ(m["easync_last_run_refused_records"], "0");
  const std::string clean = m["easync_last_clean_run_timestamp_seconds"];
  EXPECT_EQ(clean, m["easync_last_run_start_timestamp_seconds"]);
  // Replaced by a rename: a new file, nothing else left in the directory.
  EXPECT_NE(Inode(MetricsPath()), first_inode);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() + "metrics"),
                          std::filesystem::directory_iterator()),
            1);

  // The selection fails: exit status 2 is recorded, the last clean run kept.
  WriteConf("metrics/easync.prom",
            schema_->Dsn().replace(schema_->Dsn().find(schema_->name()), schema_->name().size(),
                                   "no_such_database"));
  const ProgramRun third = testsupport::RunProgram(program_, {});
  EXPECT_EQ(third.status, 2);
  m = Metrics();
  EXPECT_EQ(m["easync_last_run_exit_status"], "2");
  EXPECT_EQ(m["easync_last_run_selected_records"], "0");
  EXPECT_EQ(m["easync_last_clean_run_timestamp_seconds"], clean);
}

TEST_F(EasyncMetricsTest, AbsolutePathAndAFileThatCannotBeWritten) {
  testsupport::TempDir elsewhere;
  WriteConf(elsewhere.path() + "easync.prom", schema_->Dsn());
  reject_ = false;
  ProgramRun run = testsupport::RunProgram(program_, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ParseMetrics(testsupport::ReadFile(elsewhere.path() +
                                               "easync.prom"))["easync_last_run_accepted_records"],
            "3");
  EXPECT_FALSE(std::filesystem::exists(MetricsPath()));

  // A directory that does not exist: the run is not affected, the log says why.
  WriteConf("missing/easync.prom", schema_->Dsn());
  run = testsupport::RunProgram(program_, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(LogText(), HasSubstr("[easync metrics metrics file " + dir_.path() +
                                   "missing/easync.prom: create "));
}

// A run that fails in its start-up (here: the log directory cannot be made)
// still leaves its exit status and time, so an alert on the exit status
// fires; the last clean run stays known, and the next clean run recovers.
TEST_F(EasyncMetricsTest, AStartUpFailureLeavesItsStatusAndTime) {
  reject_ = false;
  ASSERT_EQ(testsupport::RunProgram(program_, {}).status, 0);
  const std::string clean = Metrics()["easync_last_clean_run_timestamp_seconds"];
  ASSERT_FALSE(clean.empty());

  std::filesystem::rename(dir_.path() + "runtime/logs", dir_.path() + "runtime/logs.away");
  testsupport::WriteFile(dir_.path() + "runtime/logs", "not a directory\n");
  const ProgramRun failed = testsupport::RunProgram(program_, {});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("logging.Setup err: "));
  EXPECT_THAT(failed.err, ::testing::Not(HasSubstr("metrics")));
  std::map<std::string, std::string> m = Metrics();
  EXPECT_EQ(m["easync_last_run_exit_status"], "1");
  EXPECT_EQ(m["easync_clean_run_known"], "1");
  EXPECT_EQ(m["easync_last_clean_run_timestamp_seconds"], clean);
  EXPECT_GE(std::stoll(m["easync_last_run_start_timestamp_seconds"]), std::stoll(clean));
  // Nothing was counted: no record figures at all rather than zeros.
  EXPECT_EQ(m.count("easync_last_run_selected_records"), 0u);
  EXPECT_EQ(m.size(), 5u);

  std::filesystem::remove(dir_.path() + "runtime/logs");
  std::filesystem::rename(dir_.path() + "runtime/logs.away", dir_.path() + "runtime/logs");
  ASSERT_EQ(testsupport::RunProgram(program_, {}).status, 0);
  m = Metrics();
  EXPECT_EQ(m["easync_last_run_exit_status"], "0");
  EXPECT_EQ(m["easync_last_clean_run_timestamp_seconds"],
            m["easync_last_run_start_timestamp_seconds"]);
}

// `easyncctl status` tells how the last run ended from what it left: after a
// run with a refused record, a clean run, a start-up failure and a stop
// signal; it connects to nothing and makes no log file.
TEST_F(EasyncMetricsTest, StatusTellsHowTheLastRunEnded) {
  const std::string ctl = testsupport::StageProgram("easyncctl", dir_.path());
  const auto status = [&] { return testsupport::RunProgram(ctl, {"status"}); };
  ProgramRun none = status();
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("easyncctl: no summary of a run of easync in " + dir_.path() +
                                  "runtime/last-run: "));

  ASSERT_EQ(testsupport::RunProgram(program_, {}).status, 0);
  ProgramRun s = status();
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_THAT(s.out, HasSubstr("\nexit status 0: the run completed"));
  EXPECT_THAT(s.out, HasSubstr("\nrecords: selected 4, sent 3, accepted 2, refused 1, failed 0, "
                               "in doubt 0, held 0, skipped 1\n"));
  EXPECT_THAT(s.out, HasSubstr("\nmetrics: written to " + MetricsPath() + "\n"));
  EXPECT_THAT(s.out, HasSubstr("\nlast clean run: none yet\n"));
  EXPECT_THAT(s.out, HasSubstr("\nwaiting for an operator: nothing\n"));
  EXPECT_TRUE(std::regex_search(
      s.out, std::regex(R"(^last run of easync: started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [-+]\d{4}, )"
                        R"(ended .* \(\d+\.\d{3} s\)\n)")))
      << s.out;

  reject_ = false;
  ASSERT_EQ(testsupport::RunProgram(program_, {}).status, 0);
  s = status();
  EXPECT_THAT(s.out, HasSubstr("\nrecords: selected 2, sent 1, accepted 1, refused 0, failed 0, "
                               "in doubt 0, held 0, skipped 1\n"));
  EXPECT_THAT(s.out, ::testing::Not(HasSubstr("none yet")));

  // Start-up failure: the log directory cannot be made.
  std::filesystem::rename(dir_.path() + "runtime/logs", dir_.path() + "runtime/logs.away");
  testsupport::WriteFile(dir_.path() + "runtime/logs", "not a directory\n");
  EXPECT_EQ(testsupport::RunProgram(program_, {}).status, 1);
  s = status();
  EXPECT_EQ(s.status, 0);
  EXPECT_THAT(s.out, HasSubstr("\nexit status 1: the start-up failed, or the journal could not "
                               "be used\nreason: the start-up failed\nrecords: none, the run "
                               "ended in its start-up\n"));
  std::filesystem::remove(dir_.path() + "runtime/logs");
  std::filesystem::rename(dir_.path() + "runtime/logs.away", dir_.path() + "runtime/logs");

  // A stop signal while the ERP works on a record.
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET issync = 0, msg = 'e' WHERE id IN (1, 2)").ok());
  slow_ = true;
  const std::size_t before = erp_.requests().size();
  testsupport::StartedProgram run(program_, {});
  // The login, then the first material, whose answer takes 3 seconds.
  for (int i = 0; i < 200 && erp_.requests().size() < before + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(run.Signal(SIGTERM));
  EXPECT_EQ(run.Wait().status, 128 + SIGTERM);
  s = status();
  EXPECT_THAT(s.out, HasSubstr("\nexit status 143: stopped by signal 15 (SIGTERM)\n"));
  // The record in flight was finished and written back before the end.
  EXPECT_THAT(s.out, HasSubstr("\nrecords: selected 3, sent 1, accepted 1, refused 0, "));
}

}  // namespace
