// Faults met by the built easync and easyncctl, with their own conf/, a real
// MariaDB and the loopback ERP: overlapping runs, a stop signal with a record
// in flight, the database killed mid-batch, a refused write-back, answers that
// do not fit msg or are too large, and a full log disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using std::chrono::milliseconds;
using testsupport::ErpAnswer;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;
using Rows = std::vector<std::vector<std::string>>;

constexpr const char* kFaultsSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  specification VARCHAR(200), unit VARCHAR(20), category VARCHAR(64), category2 VARCHAR(64),
  msg TEXT, statue BIGINT DEFAULT 1, issync BIGINT DEFAULT 0);
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
INSERT INTO apisql VALUES ('syncEASParts', 'SELECT partCode AS materialNumber, name AS materialName, category AS materialGroup, specification AS model, unit AS baseUnit, category2 AS kaClass FROM parts WHERE id = ?', '')
)SQL";

constexpr const char* kAccepted = R"({"success":"1","message":"ok"})";

// The material number a request carried.
std::string MaterialNumber(const RecordedRequest& r) {
  static const std::regex number(R"re("materialNumber":"([^"]*)")re");
  const std::string json = testsupport::ElementText(r.body, "request");
  std::smatch m;
  return std::regex_search(json, m, number) ? m[1].str() : "?";
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    easync_ = testsupport::StageProgram("easync", dir_.path());
    easyncctl_ = testsupport::StageProgram("easyncctl", dir_.path());
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-FAULT-1"));
    Accept();
  }

  // Makes the schema on `server` (the shared sandbox when none) and the conf/
  // of both programs.
  void Stage(const std::optional<testsupport::MariaDbServer>& server = std::nullopt,
             const std::string& app_extra = "") {
    auto schema = testsupport::TestSchema::Create("faults", kFaultsSchema, server);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    const auto& s = schema_->server();
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
        "LogFileExt = log\nTimeFormat = 20060102\n" +
            app_extra +
            "[server]\nEasName = alice\nEasPassword = pw\n"
            "EasUrl = " +
            erp_.base_url() + "\nEasTimeout = 20\n[database]\nUser = " + s.user + "\nPassword = `" +
            s.password + "`\nHost = " + s.host + ":" + std::to_string(s.port) +
            "\nName = " + schema_->name() + "\n");
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + schema_->Dsn() + "\"\n");
  }

  // Every material accepted, each answer after `delay`.
  void Accept(milliseconds delay = milliseconds(0)) {
    erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                   testsupport::SynMaterialAnswer(kAccepted), delay);
  }

  // Records <id> with material number M-<id>, selected by the batch.
  void Insert(std::initializer_list<int> ids, const std::string& msg = "e") {
    for (int id : ids) {
      const std::string n = std::to_string(id);
      std::string sql = "INSERT INTO parts (id, partCode, name, unit, msg) VALUES (";
      sql.append(n).append(", 'M-").append(n).append("', 'part', 'pcs', '").append(msg);
      ASSERT_TRUE(schema_->Exec(sql + "')").ok());
    }
  }

  ProgramRun Batch() { return testsupport::RunProgram(easync_, {}); }
  std::unique_ptr<testsupport::StartedProgram> StartBatch() {
    return std::make_unique<testsupport::StartedProgram>(easync_, std::vector<std::string>{});
  }

  // The material numbers the ERP received, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> numbers;
    for (const RecordedRequest& r : erp_.requests()) {
      if (r.path == testsupport::kErpMaterialPath) numbers.push_back(MaterialNumber(r));
    }
    return numbers;
  }

  Rows Select(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : Rows{};
  }

  std::string LogText() const {
    std::string text;
    const std::string logs = dir_.path() + "runtime/logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& e : std::filesystem::directory_iterator(logs)) {
      if (e.path().extension() == ".log") text += testsupport::ReadFile(e.path());
    }
    return text;
  }

  std::string PendingPath() const { return dir_.path() + "runtime/easync.pending"; }

  testsupport::TempDir dir_;
  testsupport::FakeErp erp_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::string easync_;
  std::string easyncctl_;
};

// A second easync finds the lock held and ends at once with status 3;
// easyncctl waits for the run instead and goes on after it; nothing is sent
// twice.
std::string JournalOf(const testsupport::TempDir& dir) {
  return dir.path() + "runtime/easync.journal";
}

TEST_F(FaultTest, OverlappingRunsSendNothingTwice) {
  Stage();
  Insert({1, 2, 3});
  Insert({9}, "");  // not selected by the batch; easyncctl sends it
  Accept(milliseconds(1000));
  auto first = StartBatch();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Sent().empty(); })) << first->Wait().err;

  const ProgramRun second = Batch();
  EXPECT_EQ(second.status, 3);
  EXPECT_NE(second.err.find("\neasync: another run is in progress: another run holds the lock "
                            "file " +
                            dir_.path() + "runtime/easync.lock\n"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.out.find("++++++++++++++++"), std::string::npos);

  testsupport::StartedProgram ctl(easyncctl_, {"sync", "5", "9"});
  const ProgramRun batch = first->Wait();
  EXPECT_EQ(batch.status, 0) << batch.err;
  const ProgramRun synced = ctl.Wait();
  EXPECT_EQ(synced.status, 0) << synced.err;

  // easyncctl's document went only after the batch's last.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1", "M-2", "M-3", "M-9"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM parts WHERE issync = 1"), (Rows{{"4"}}));
}

// SIGTERM while the ERP is answering the first record: that record is written
// back, no other is sent, the run says so and ends by the signal.
TEST_F(FaultTest, StopSignalFinishesTheRecordInFlightOnly) {
  Stage(std::nullopt, "MetricsFile = runtime/easync.prom\n");
  Insert({1, 2, 3});
  Accept(milliseconds(1500));
  auto run = StartBatch();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Sent().empty(); })) << run->Wait().err;
  ASSERT_TRUE(run->Signal(SIGTERM));
  const ProgramRun done = run->Wait();

  EXPECT_EQ(done.status, 128 + SIGTERM);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1"}));
  EXPECT_EQ(Select("SELECT id, issync FROM parts ORDER BY id"),
            (Rows{{"1", "1"}, {"2", "0"}, {"3", "0"}}));
  const std::string line = "stopped by signal 15 (SIGTERM) after 1 record";
  EXPECT_NE(done.err.find("easync: " + line + "\n"), std::string::npos) << done.err;
  EXPECT_NE(LogText().find("[" + line + "]"), std::string::npos) << LogText();
  // The metrics say how the run ended, not that it completed.
  const std::string metrics = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
  EXPECT_NE(metrics.find("\neasync_last_run_exit_status 143\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\neasync_last_run_accepted_records 1\n"), std::string::npos) << metrics;
  // No clean run yet: said as such, with no timestamp.
  EXPECT_NE(metrics.find("\neasync_clean_run_known 0\n"), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find("easync_last_clean_run_timestamp_seconds"), std::string::npos) << metrics;
}

// The database server killed (by its pid) while the ERP accepts record 2: its
// write-back is kept in the pending file; records 3 and 4 cannot be read and
// count as failed on the way, not as refused by the ERP. After the server is
// back, the next run applies the pending line and sends only what was never
// sent.
TEST_F(FaultTest, DatabaseKilledMidBatchLosesNoAcceptedOutcome) {
  auto own = testsupport::OwnServer::Start(dir_.path() + "mdb");
  ASSERT_TRUE(own.ok()) << own.error().text();
  testsupport::OwnServer& server = **own;
  Stage(server.server(), "MetricsFile = runtime/easync.prom\n");
  Insert({1, 2, 3, 4});
  erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [&](const RecordedRequest& r) {
    if (MaterialNumber(r) == "M-2") {
      const base::Error err = server.Kill();
      EXPECT_TRUE(err.ok()) << err.text();
    }
    return ErpAnswer{200, testsupport::SynMaterialAnswer(kAccepted)};
  });

  const ProgramRun first = Batch();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1", "M-2"}));  // 3 and 4 could not be read
  // The accepted outcome waits in the ledger.
  const std::string pending = testsupport::ReadFile(JournalOf(dir_));
  EXPECT_NE(pending.find("W1\tparts\t2\t2\tissync\t"), std::string::npos) << pending;
  // An outage is not an ERP refusal: the summary and the metrics tell them apart.
  EXPECT_NE(LogText().find("accepted 1, refused 0, failed 3, in doubt 0,"), std::string::npos)
      << LogText();
  const std::string metrics = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
  EXPECT_NE(metrics.find("\neasync_last_run_refused_records 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\neasync_last_run_failed_records 3\n"), std::string::npos) << metrics;

  ASSERT_TRUE(server.Restart().ok());
  ASSERT_TRUE(schema_->Reconnect().ok());
  EXPECT_EQ(Select("SELECT id, issync FROM parts ORDER BY id"),
            (Rows{{"1", "1"}, {"2", "0"}, {"3", "0"}, {"4", "0"}}));

  Accept();
  const ProgramRun second = Batch();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1", "M-2", "M-3", "M-4"}));
  EXPECT_EQ(Select("SELECT COUNT(*) FROM parts WHERE issync = 1"), (Rows{{"4"}}));
  EXPECT_NE(LogText().find("applied 1 pending write-backs, 0 still pending"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  schema_.reset();  // dropped while its server still runs
}

// The table refuses the mark (a trigger) after the ERP accepted: the outcome
// is kept; while the table still refuses, neither the batch nor easyncctl
// sends the record again; once allowed, the next run marks it.
TEST_F(FaultTest, RefusedWriteBackIsKeptUntilTheTableTakesIt) {
  Stage();
  Insert({5});
  ASSERT_TRUE(schema_
                  ->Exec("CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'write-back refused'; END IF")
                  .ok());
  const ProgramRun refused = Batch();
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("write-back refused"), std::string::npos) << refused.err;
  EXPECT_NE(testsupport::ReadFile(JournalOf(dir_)).find("W1\tparts\t5\t5\tissync\t"),
            std::string::npos);

  const ProgramRun still = Batch();
  EXPECT_EQ(still.status, 0) << still.err;
  const ProgramRun ctl = testsupport::RunProgram(easyncctl_, {"sync", "5", "5"});
  EXPECT_EQ(ctl.status, 1);
  EXPECT_NE(ctl.err.find("document 5 of kind 5 is held: parts 5 was accepted by the ERP and its "
                         "write-back waits in " +
                         JournalOf(dir_)),
            std::string::npos)
      << ctl.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-5"}));
  EXPECT_NE(LogText().find("applied 0 pending write-backs, 1 still pending"), std::string::npos);
  EXPECT_NE(LogText().find("[EasBatch skipped, held: parts 5 was accepted by the ERP and its "
                           "write-back waits in "),
            std::string::npos);

  ASSERT_TRUE(schema_->Exec("DROP TRIGGER parts_refuse").ok());
  const ProgramRun allowed = Batch();
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-5"}));
  EXPECT_EQ(Select("SELECT issync FROM parts WHERE id = 5"), (Rows{{"1"}}));
  EXPECT_NE(LogText().find("applied 1 pending write-backs, 0 still pending"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
}

// Failure texts that the msg column cannot take as they are: invalid UTF-8
// and more than VARCHAR(32) holds are fitted; an answer over the size limit
// leaves its short text. The console keeps the whole text.
TEST_F(FaultTest, FailureTextsAreFittedToTheMsgColumn) {
  Stage();
  ASSERT_TRUE(schema_->Exec("ALTER TABLE parts MODIFY msg VARCHAR(32)").ok());
  Insert({1, 2});
  std::string garbage = "bad \xFF\xFE answer ";
  for (int i = 0; i < 40; ++i) garbage += "错";
  const std::string huge(5u << 20, 'x');
  erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [&](const RecordedRequest& r) {
    return ErpAnswer{200, MaterialNumber(r) == "M-1" ? garbage : huge};
  });
  const ProgramRun run = Batch();
  EXPECT_EQ(run.status, 0) << run.err;

  std::string fitted = "bad \uFFFD\uFFFD answer ";  // 14 characters
  for (int i = 0; i < 18; ++i) fitted += "错";
  EXPECT_EQ(Select("SELECT id, issync, msg FROM parts ORDER BY id"),
            (Rows{{"1", "0", fitted}, {"2", "0", "ERP answer larger than 4 MiB"}}));
  EXPECT_NE(run.out.find("EASBillSync err " + garbage + "\n"), std::string::npos);
  EXPECT_LT(run.out.size() + run.err.size(), std::size_t{1} << 20);  // none of the huge body
}

// The log directory on a full 64 KiB tmpfs: the run says once that the log
// write failed and still writes every outcome back.
TEST_F(FaultTest, FullLogDiskIsReportedOnceAndOutcomesStillWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the log directory needs root";
  Stage();
  Insert({1, 2, 3});
  erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [](const RecordedRequest& r) {
    const bool refuse = MaterialNumber(r) == "M-2";
    return ErpAnswer{200, testsupport::SynMaterialAnswer(
                              refuse ? R"({"success":"0","message":"物料已停用"})" : kAccepted)};
  });
  const std::string logs = dir_.path() + "runtime/logs";
  std::filesystem::create_directories(logs);
  if (::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs on " << logs << ": " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    explicit Unmount(std::string p) : path(std::move(p)) {}
    Unmount(const Unmount&) = delete;
    Unmount& operator=(const Unmount&) = delete;
    ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
  } unmount(logs);
  {  // Fill it up.
    const int fd = ::open((logs + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }

  const ProgramRun run = Batch();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::regex reported("log file " + logs +
                            "/log\\d{8}\\.log: write failed: No space left on device");
  EXPECT_EQ(std::distance(std::sregex_iterator(run.err.begin(), run.err.end(), reported),
                          std::sregex_iterator()),
            1)
      << run.err;
  EXPECT_EQ(Select("SELECT id, issync, msg FROM parts ORDER BY id"),
            (Rows{{"1", "1", "e"}, {"2", "0", "物料已停用"}, {"3", "1", "e"}}));
}

// The journal file of the staged run.

// A second SIGTERM, or a SIGKILL, while the ERP holds record 1's answer: the
// process ends at once, the record stays in the journal, in doubt; a second
// signal names it on standard error. The next run reports it, sends the
// material again (the batch's rule for materials) and settles it.
TEST_F(FaultTest, ARunEndedDuringAnExchangeLeavesItsRecordInDoubt) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    const char* stderr_line;  // "" when the process cannot say anything
  } cases[] = {
      {"second SIGTERM",
       {SIGTERM, SIGTERM},
       "easync: second stop signal while waiting for the ERP: parts 1 (material M-1) is in "
       "doubt; the next run reports it\n"},
      {"SIGKILL", {SIGKILL}, ""},
  };
  Stage(std::nullopt, "MetricsFile = runtime/easync.prom\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(schema_->Exec("DELETE FROM parts").ok());
    erp_.Clear();
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-FAULT-1"));
    Insert({1, 2});
    Accept(milliseconds(5000));
    auto run = StartBatch();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Sent().empty(); })) << run->Wait().err;
    for (int sig : c.signals) {
      ASSERT_TRUE(run->Signal(sig));
      std::this_thread::sleep_for(milliseconds(300));
    }
    const ProgramRun done = run->Wait();
    EXPECT_EQ(done.status, 128 + c.signals.back());
    if (*c.stderr_line != '\0') {
      EXPECT_NE(done.err.find(c.stderr_line), std::string::npos) << done.err;
    }
    EXPECT_NE(testsupport::ReadFile(JournalOf(dir_)).find("\tsent\tparts\t1\t\tM-1\t"),
              std::string::npos);

    Accept();
    const ProgramRun next = Batch();
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("easync: 1 request in doubt in " + JournalOf(dir_) +
                            ": see easyncctl pending\n"),
              std::string::npos)
        << next.err;
    EXPECT_NE(LogText().find("[in doubt: the ERP may hold parts 1 (material M-1) sent at "),
              std::string::npos);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1", "M-1", "M-2"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM parts WHERE issync = 1"), (Rows{{"2"}}));
    const std::string metrics = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
    EXPECT_NE(metrics.find("\neasync_documents_in_doubt 0\n"), std::string::npos) << metrics;
    EXPECT_FALSE(
        std::filesystem::exists(JournalOf(dir_)) &&
        testsupport::ReadFile(JournalOf(dir_)).find("\tsent\tparts\t1\t") != std::string::npos &&
        testsupport::ReadFile(JournalOf(dir_)).find("\tdone\tparts\t1\t") == std::string::npos);
  }
}

// The table refuses the mark and the pending file cannot be written either:
// the accepted outcome is kept nowhere, so the batch sends nothing more and
// ends with a status of its own, naming the cause.
TEST_F(FaultTest, AnOutcomeThatCannotBeKeptStopsTheRun) {
  Stage(std::nullopt, "MetricsFile = runtime/easync.prom\n");
  Insert({1, 2, 3});
  ASSERT_TRUE(schema_
                  ->Exec("CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'write-back refused'; END IF")
                  .ok());
  // Once the run has started, something that is not a file takes the
  // ledger's place (a full or read-only disk, seen from the program).
  erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [&](const RecordedRequest&) {
    std::filesystem::remove(JournalOf(dir_));
    std::filesystem::create_directories(JournalOf(dir_));
    return ErpAnswer{200, testsupport::SynMaterialAnswer(kAccepted)};
  });
  const ProgramRun run = Batch();
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1"}));
  EXPECT_NE(run.err.find("easync: the ERP accepted parts 1 but it could be neither written back"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; nothing more is sent\n"), std::string::npos) << run.err;
  EXPECT_NE(LogText().find("exit status 4,"), std::string::npos) << LogText();
  const std::string metrics = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
  EXPECT_NE(metrics.find("\neasync_last_run_exit_status 4\n"), std::string::npos) << metrics;

  // The next run will not start while the pending file cannot be used.
  const ProgramRun blocked = Batch();
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find(JournalOf(dir_) + " is not a regular file (a directory)"),
            std::string::npos)
      << blocked.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1"}));
}

// Something other than a regular file where the pending file, the journal or
// the lock belongs: refused at once, with the path named, nothing sent.
TEST_F(FaultTest, OddFilesInTheRuntimeDirectoryAreRefusedAtOnce) {
  Stage();
  Insert({1});
  for (const std::string name : {"easync.pending", "easync.journal", "easync.lock"}) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(name + (fifo ? " FIFO" : " directory"));
      std::filesystem::create_directories(dir_.path() + "runtime");
      const std::string path = dir_.path() + "runtime/" + name;
      std::filesystem::remove_all(path);
      if (fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        std::filesystem::create_directory(path);
      }
      const ProgramRun run = Batch();  // a FIFO opened for reading would block here
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(
          run.err.find(path + " is not a regular file (" + (fifo ? "a FIFO" : "a directory") + ")"),
          std::string::npos)
          << run.err;
      std::filesystem::remove_all(path);
    }
  }
  EXPECT_TRUE(Sent().empty());
}

// A FIFO in place of a settings file or of today's log file: start-up refuses
// it at once instead of waiting for a writer (or, for the log, writing until
// its buffer fills), and nothing is sent.
TEST_F(FaultTest, AFifoInPlaceOfTheSettingsOrTheLogEndsStartUpAtOnce) {
  Stage();
  Insert({1});
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ASSERT_NE(::localtime_r(&now, &tm), nullptr);
  ASSERT_NE(std::strftime(today, sizeof today, "%Y%m%d", &tm), 0U);
  const std::string log = dir_.path() + "runtime/logs/log" + today + ".log";
  // conf.toml unread leaves the connection text empty, which ends start-up
  // with 2, as a missing file does.
  const std::pair<std::string, int> cases[] = {
      {dir_.path() + "conf/app.ini", 1}, {dir_.path() + "conf/conf.toml", 2}, {log, 1}};
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string kept = path + ".kept";
    if (std::filesystem::exists(path)) std::filesystem::rename(path, kept);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const ProgramRun run = Batch();
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_NE(run.err.find(path + " is not a regular file"), std::string::npos) << run.err;
    std::filesystem::remove(path);
    if (std::filesystem::exists(kept)) std::filesystem::rename(kept, path);
  }
  EXPECT_TRUE(Sent().empty());
}

// A damaged line of an earlier version's pending file is never dropped: it is
// folded into the ledger, reported at every run, counted in the metrics, and
// the record it names is not sent again until an operator settles it.
TEST_F(FaultTest, ADamagedPendingLineIsKeptAndHoldsItsRecord) {
  Stage(std::nullopt, "MetricsFile = runtime/easync.prom\n");
  Insert({1, 2});
  std::filesystem::create_directories(dir_.path() + "runtime");
  testsupport::WriteFile(PendingPath(), "P1\tparts\t1\tissync=1\t00000000\n");
  for (int run_no = 0; run_no < 2; ++run_no) {
    const ProgramRun run = Batch();
    EXPECT_EQ(run.status, 0) << run.err;
    // Folded into the ledger at the first run, and kept there.
    EXPECT_NE(run.err.find("damaged line 1 of " + JournalOf(dir_) +
                           " kept: it may name parts 1; ask the ERP with easyncctl lookup 5 1, "
                           "then easyncctl resolve 5 1 held or absent"),
              std::string::npos)
        << run.err;
    const std::string metrics = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
    EXPECT_NE(metrics.find("\neasync_pending_damaged_lines 1\n"), std::string::npos);
  }
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-2"}));
  EXPECT_FALSE(std::filesystem::exists(PendingPath()));
  EXPECT_NE(testsupport::ReadFile(JournalOf(dir_)).find("P1\tparts\t1\tissync=1\t00000000\n"),
            std::string::npos);
}

// Deleting the lock file during a run does not let a second run in.
TEST_F(FaultTest, ADeletedLockFileStillKeepsASecondRunOut) {
  Stage();
  Insert({1, 2});
  Accept(milliseconds(1500));
  auto first = StartBatch();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !Sent().empty(); })) << first->Wait().err;
  ASSERT_TRUE(std::filesystem::remove(dir_.path() + "runtime/easync.lock"));
  const ProgramRun second = Batch();
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_EQ(first->Wait().status, 0);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"M-1", "M-2"}));
}

// SIGTERM while the ERP holds the last record: the record ends with its
// write-back, and the summary line, the metrics and the exit all say 143;
// the last clean run's time stays the earlier run's.
TEST_F(FaultTest, AStopDuringTheLastRecordIsOneExitStatusEverywhere) {
  Stage(std::nullopt, "MetricsFile = runtime/easync.prom\n");
  Insert({1});
  ASSERT_EQ(Batch().status, 0);
  const std::string clean = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
  const std::regex last_clean("\neasync_last_clean_run_timestamp_seconds (\\d+)\n");
  std::smatch before;
  ASSERT_TRUE(std::regex_search(clean, before, last_clean)) << clean;
  ASSERT_NE(before[1].str(), "0");

  std::this_thread::sleep_for(milliseconds(1100));  // a later start second
  Insert({2});
  Accept(milliseconds(1500));
  auto run = StartBatch();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Sent().size() == 2; })) << run->Wait().err;
  ASSERT_TRUE(run->Signal(SIGTERM));
  const ProgramRun done = run->Wait();
  EXPECT_EQ(done.status, 128 + SIGTERM);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM parts WHERE issync = 1"), (Rows{{"2"}}));
  const std::string metrics = testsupport::ReadFile(dir_.path() + "runtime/easync.prom");
  EXPECT_NE(metrics.find("\neasync_last_run_exit_status 143\n"), std::string::npos) << metrics;
  std::smatch after;
  ASSERT_TRUE(std::regex_search(metrics, after, last_clean)) << metrics;
  EXPECT_EQ(after[1].str(), before[1].str());
  EXPECT_NE(LogText().find(", exit status 143, "), std::string::npos) << LogText();
}

}  // namespace
