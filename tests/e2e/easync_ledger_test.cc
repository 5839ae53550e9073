// The ledger seen from the built easync and easyncctl, on the demo's
// documents in a real MariaDB and the loopback ERP: a bill in doubt blocks
// every document that plans it, a bill accepted is sent once whichever
// document plans it, a ledger removed or moved away during a run stops the
// run before its next request, a run killed between a verdict and its
// write-back writes it back at the next start, and what reached the disk
// before a request is enough to refuse sending it again after a power loss.
//
// Demo documents used: transfer 6001 (bill type 008) whose useCode names the
// issue document 2002 (its bill DB20240515-001-CK goes as bill type 009, or
// as 100 when synchronised as an issue), and issue 2001 (zero-stock receipts
// LY20240508-003-RK and -RK-1 as 006, then LY20240508-003 as 100).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ErpAnswer;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;
using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

constexpr const char* kMaterialAccepted = R"({"success":"1","message":"ok"})";
constexpr const char* kBillAccepted = R"({"status":"0"})";
// An answer the ERP holds longer than any test waits: the program is killed
// (or the ERP stopped) before it comes.
constexpr milliseconds kHeldForGood{20000};

// An answer the ERP holds until the test lets it go (or `limit` passes, so
// that a failed test never leaves a server thread waiting).
class HeldAnswer {
 public:
  void Wait(milliseconds limit = milliseconds(10000)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [this] { return released_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    released_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;  // guarded by mu_
};

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create(
        "ledger", testsupport::DemoFile("schema.sql") + testsupport::DemoFile("data.sql") +
                      testsupport::DemoFile("apisql.sql"));
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    easync_ = testsupport::StageProgram("easync", dir_.path());
    easyncctl_ = testsupport::StageProgram("easyncctl", dir_.path());
    ResetErp();
    const auto& s = schema_->server();
    testsupport::WriteFile(
        dir_.path() + "conf/app.ini",
        "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
        "LogFileExt = log\nTimeFormat = 20060102\n[server]\nEasName = alice\n"
        "EasPassword = pw\nEasUrl = " +
            erp_.base_url() + "\nEasTimeout = 20\n[database]\nUser = " + s.user + "\nPassword = `" +
            s.password + "`\nHost = " + s.host + ":" + std::to_string(s.port) +
            "\nName = " + schema_->name() + "\n");
    testsupport::WriteFile(dir_.path() + "conf/conf.toml",
                           "[db]\ndsn = \"" + schema_->Dsn() + "\"\n");
  }

  // A held answer must not keep the ERP's server thread once the test ends.
  void TearDown() override { held_.Release(); }

  // Forgets what the ERP received; it logs in and accepts every bill and
  // material at once from now on.
  void ResetErp() {
    erp_.Clear();
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-LEDGER-1"));
    erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                   testsupport::ImportBillAnswer(kBillAccepted));
    erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                   testsupport::SynMaterialAnswer(kMaterialAccepted));
  }

  // Only the records `ids` (material numbers M-<id>) are left for the batch.
  void BatchRecords(std::initializer_list<int> ids) {
    ASSERT_TRUE(schema_->Exec("UPDATE parts SET statue = 0").ok());
    for (int id : ids) {
      const std::string n = std::to_string(id);
      ASSERT_TRUE(schema_
                      ->Exec("INSERT INTO parts (id, partCode, name, unit, msg, statue) VALUES (" +
                             n + ", 'M-" + n + "', 'part', 'PCS', 'e', 1)")
                      .ok());
    }
  }

  ProgramRun Ctl(const Strings& args) { return testsupport::RunProgram(easyncctl_, args); }
  ProgramRun Batch() { return testsupport::RunProgram(easync_, {}); }
  std::unique_ptr<testsupport::StartedProgram> Start(const std::string& program,
                                                     const Strings& args) {
    return std::make_unique<testsupport::StartedProgram>(program, args);
  }

  // The bill types the ERP received, in order.
  Strings Bills() const {
    Strings types;
    for (const RecordedRequest& r : erp_.requests()) {
      if (r.path == testsupport::kErpBillPath) {
        types.push_back(testsupport::ElementText(r.body, "billType"));
      }
    }
    return types;
  }

  // The material numbers the ERP received, in order.
  Strings Materials() const {
    static const std::regex number(R"re("materialNumber":"([^"]*)")re");
    Strings numbers;
    for (const RecordedRequest& r : erp_.requests()) {
      if (r.path != testsupport::kErpMaterialPath) continue;
      const std::string json = testsupport::ElementText(r.body, "request");
      std::smatch m;
      numbers.push_back(std::regex_search(json, m, number) ? m[1].str() : "?");
    }
    return numbers;
  }

  Rows Select(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : Rows{};
  }

  std::string Runtime() const { return dir_.path() + "runtime/"; }
  std::string Journal() const { return Runtime() + "easync.journal"; }
  std::string JournalText() const {
    return std::filesystem::exists(Journal()) ? testsupport::ReadFile(Journal()) : "";
  }

  // Runs `easyncctl sync 6 6001`: the ERP accepts the transfer's own bill
  // (008) and holds the answer to its issue side (009 of issue 2002), and the
  // process is killed meanwhile. The ERP accepts everything afterwards.
  void KillTransferDuringItsIssueSide() {
    erp_.SetHandler(std::string(testsupport::kErpBillPath), [](const RecordedRequest& r) {
      const bool issue_side = testsupport::ElementText(r.body, "billType") == "009";
      return ErpAnswer{200, testsupport::ImportBillAnswer(kBillAccepted),
                       issue_side ? kHeldForGood : milliseconds(0)};
    });
    auto transfer = Start(easyncctl_, {"sync", "6", "6001"});
    ASSERT_TRUE(testsupport::WaitFor([&] { return Bills().size() == 2; })) << transfer->Wait().err;
    ASSERT_EQ(Bills(), (Strings{"008", "009"}));
    ASSERT_TRUE(transfer->Signal(SIGKILL));
    EXPECT_EQ(transfer->Wait().status, 128 + SIGKILL);
    EXPECT_THAT(JournalText(), HasSubstr("\tsent\tbigpartUse\t2002\t009\tDB20240515-001-CK\t"));
    ResetErp();
  }

  // The "in_doubt" list of `easyncctl pending --json`.
  nlohmann::json InDoubtListed() {
    const ProgramRun pending = Ctl({"pending", "--json"});
    EXPECT_EQ(pending.status, 0) << pending.err;
    const auto doc = nlohmann::json::parse(pending.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << pending.out;
    return doc.is_discarded() ? nlohmann::json() : doc["in_doubt"];
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  HeldAnswer held_;
  testsupport::FakeErp erp_;
  std::string easync_;
  std::string easyncctl_;
};

// The transfer's own bill is accepted, then the process is killed while the
// ERP holds the answer to its issue side (bill type 009 of issue 2002). That
// bill now blocks the issue document under both kinds that plan it, before
// anything reaches the bill import; forced, it goes once more.
TEST_F(LedgerTest, AnIssueSideInDoubtBlocksEveryDocumentThatPlansIt) {
  ASSERT_NO_FATAL_FAILURE(KillTransferDuringItsIssueSide());

  struct Case {
    const char* kind;
    const char* document;  // as the refusal names the kind's document
  } cases[] = {
      {"7", "transfer-issue"},  // the issue side's own kind
      {"2", "issue"},           // the same issue document as an issue (bill type 100)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ProgramRun refused = Ctl({"sync", c.kind, "2002"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(std::string("bigpartUse 2002 (") + c.document +
                                       ") is in doubt: nothing was sent. bill type 009 "
                                       "(DB20240515-001-CK) was sent at "));
    EXPECT_THAT(refused.err, HasSubstr("by bigpartUse 2002 and no verdict came back"));
    EXPECT_THAT(refused.err, HasSubstr(std::string("easyncctl lookup ") + c.kind + " 2002"));
    EXPECT_THAT(refused.err,
                HasSubstr(std::string("easyncctl resolve ") + c.kind + " 2002 held (or absent)"));
    EXPECT_TRUE(Bills().empty());
  }
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2002"), (Rows{{"0"}}));
  ASSERT_EQ(InDoubtListed().size(), 1U);

  const ProgramRun forced = Ctl({"sync", "--force", "7", "2002"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Bills(), (Strings{"009"}));
  EXPECT_THAT(erp_.requests().back().body, HasSubstr("DB20240515-001-CK"));
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2002"), (Rows{{"1"}}));
  EXPECT_TRUE(InDoubtListed().empty());
}

// The same kill seen from the transfer: the ERP accepted its own bill before
// the process was killed in the issue side, so the next start must write the
// transfer back (issync = 1) without sending anything. The transfer's
// acceptance is entered in the journal before its issue side is sent.
TEST_F(LedgerTest, ATransferAcceptedBeforeAKillInItsIssueSideIsWrittenBackAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(KillTransferDuringItsIssueSide());
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET statue = 0").ok());  // a batch with no record
  const ProgramRun next = Batch();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(Select("SELECT issync FROM bigparttransfer WHERE id = 6001"), (Rows{{"1"}}));
  EXPECT_TRUE(Bills().empty());
  EXPECT_TRUE(Materials().empty());
}

// The issue document sent on its own first (kind 7): the transfer that names
// it sends only its own bill, whether the issue document still shows
// issync = 1 or somebody cleared it since (then the ledger alone knows the
// ERP holds the bill, and the issue document is marked again).
TEST_F(LedgerTest, AnIssueSideAcceptedBeforeIsNotSentAgainByItsTransfer) {
  struct Case {
    const char* name;
    const char* between;   // SQL run between the two syncs ("" for none)
    const char* left_out;  // the line the transfer prints for its issue side
  } cases[] = {
      {"issue document marked", "",
       "left out, the issue side bigpartUse 2002 is marked synchronised already"},
      {"issue document's mark cleared", "UPDATE bigpartUse SET issync = 0 WHERE id = 2002",
       "left out, accepted by the ERP before: bigpartUse 2002 (bill type 009: "
       "DB20240515-001-CK)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Runtime());
    ASSERT_TRUE(schema_
                    ->Exec("UPDATE bigpartUse SET issync = 0, msg = NULL WHERE id = 2002; "
                           "UPDATE bigparttransfer SET issync = 0, msg = NULL WHERE id = 6001")
                    .ok());
    ResetErp();

    const ProgramRun issue = Ctl({"sync", "7", "2002"});
    ASSERT_EQ(issue.status, 0) << issue.err;
    ASSERT_EQ(Bills(), (Strings{"009"}));
    if (*c.between != '\0') {
      ASSERT_TRUE(schema_->Exec(c.between).ok());
    }

    const ProgramRun transfer = Ctl({"sync", "6", "6001"});
    EXPECT_EQ(transfer.status, 0) << transfer.err;
    EXPECT_THAT(transfer.out, HasSubstr(c.left_out));
    EXPECT_EQ(Bills(), (Strings{"009", "008"}));
    EXPECT_EQ(Select("SELECT issync FROM bigparttransfer WHERE id = 6001"), (Rows{{"1"}}));
    EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2002"), (Rows{{"1"}}));
  }
}

// While the batch waits for the ERP's answer to its first of three records,
// the ledger is taken from under it. The record in flight ends with its
// write-back; the run stops with status 4 before its next request. A second
// batch started meanwhile finds the run lock held (it lives above the
// runtime directory) and sends nothing. The run after that sends the rest,
// so each record reaches the ERP exactly once.
TEST_F(LedgerTest, ALedgerTakenAwayDuringARunStopsItBeforeItsNextRequest) {
  struct Case {
    const char* name;
    std::function<void()> take_away;
    std::string moved;  // where the runtime directory went ("" when nowhere)
  } cases[] = {
      {"ledger file removed", [&] { ASSERT_TRUE(std::filesystem::remove(Journal())); }, ""},
      {"runtime directory removed", [&] { ASSERT_GT(std::filesystem::remove_all(Runtime()), 0U); },
       ""},
      {"runtime directory renamed",
       [&] { std::filesystem::rename(Runtime(), dir_.path() + "runtime.moved"); },
       dir_.path() + "runtime.moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Runtime());
    ASSERT_TRUE(schema_->Exec("DELETE FROM parts WHERE id < 100").ok());
    BatchRecords({1, 2, 3});
    ResetErp();
    held_.Reset();
    erp_.SetHandler(std::string(testsupport::kErpMaterialPath), [this](const RecordedRequest&) {
      if (Materials().size() == 1) held_.Wait();
      return ErpAnswer{200, testsupport::SynMaterialAnswer(kMaterialAccepted)};
    });

    auto first = Start(easync_, {});
    ASSERT_TRUE(testsupport::WaitFor([&] { return !Materials().empty(); })) << first->Wait().err;
    ASSERT_THAT(JournalText(), HasSubstr("\tsent\tparts\t1\t\tM-1\t"));
    c.take_away();

    const ProgramRun second = Batch();
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_THAT(second.err, HasSubstr("easync: another run is in progress: "));
    EXPECT_EQ(Materials(), (Strings{"M-1"}));

    held_.Release();
    const ProgramRun stopped = first->Wait();
    EXPECT_EQ(stopped.status, 4) << stopped.err;
    EXPECT_THAT(stopped.err, HasSubstr("easync: the journal " + Journal() +
                                       " was removed or replaced during the run; nothing more "
                                       "is sent\n"));
    EXPECT_EQ(Materials(), (Strings{"M-1"}));
    EXPECT_EQ(Select("SELECT id, issync FROM parts WHERE id < 100 ORDER BY id"),
              (Rows{{"1", "1"}, {"2", "0"}, {"3", "0"}}));

    const ProgramRun after = Batch();
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(Materials(), (Strings{"M-1", "M-2", "M-3"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM parts WHERE id < 100 AND issync = 1"), (Rows{{"3"}}));
    if (!c.moved.empty()) std::filesystem::remove_all(c.moved);
  }
}

// The ERP accepted record 1 and the batch is killed while the table's
// trigger holds the write-back (a slow update): the acceptance was in the
// ledger first, so the next run writes it back without sending the record
// again, then sends record 2, and nothing is left in doubt.
TEST_F(LedgerTest, ARunKilledDuringAWriteBackWritesItBackAtTheNextStart) {
  BatchRecords({1, 2});
  // Slow only while slow_write holds a row, so the next run's write-backs
  // are not slowed down too.
  ASSERT_TRUE(schema_
                  ->Exec("CREATE TABLE slow_write (id INT); INSERT INTO slow_write VALUES (1); "
                         "CREATE TRIGGER parts_slow BEFORE UPDATE ON parts FOR EACH ROW "
                         "IF NEW.issync = 1 AND EXISTS (SELECT 1 FROM slow_write) THEN "
                         "DO SLEEP(2); END IF")
                  .ok());
  auto run = Start(easync_, {});
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return JournalText().find("W1\tparts\t1\t1\tissync\t") != std::string::npos;
  })) << run->Wait().err;
  ASSERT_TRUE(run->Signal(SIGKILL));
  EXPECT_EQ(run->Wait().status, 128 + SIGKILL);
  EXPECT_EQ(Materials(), (Strings{"M-1"}));
  ASSERT_TRUE(schema_->Exec("DELETE FROM slow_write").ok());
  // The killed write-back never committed.
  ASSERT_EQ(Select("SELECT issync FROM parts WHERE id = 1"), (Rows{{"0"}}));

  const ProgramRun next = Batch();
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(next.err, Not(HasSubstr("in doubt")));
  EXPECT_EQ(Materials(), (Strings{"M-1", "M-2"}));
  EXPECT_EQ(Select("SELECT id, issync FROM parts WHERE id < 100 ORDER BY id"),
            (Rows{{"1", "1"}, {"2", "1"}}));
  EXPECT_TRUE(InDoubtListed().empty());
  const ProgramRun pending = Ctl({"pending"});
  EXPECT_THAT(pending.out, Not(HasSubstr("pending write-back:")));
}

// A power loss while the ERP holds a bill's answer, simulated: the ledger is
// put back as its bytes stood when the request reached the ERP, after the
// process was killed. The bill's "sent" line was there already, so a sync of
// the same document without --force is refused and sends nothing.
TEST_F(LedgerTest, WhatWasOnDiskBeforeTheRequestRefusesItAfterAPowerLoss) {
  struct Case {
    const char* held;      // the bill type whose answer the ERP holds
    std::size_t bills;     // bill requests up to the held one
    const char* in_doubt;  // the refusal's words about it
  } cases[] = {
      {"006", 1, "bill type 006 (LY20240508-003-RK,LY20240508-003-RK-1) was sent at "},
      {"100", 2, "bill type 100 (LY20240508-003) was sent at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    std::filesystem::remove_all(Runtime());
    ASSERT_TRUE(schema_->Exec("UPDATE bigpartUse SET issync = 0, msg = NULL WHERE id = 2001").ok());
    ResetErp();
    std::mutex mu;
    std::string on_disk;  // guarded by mu
    const std::string held = c.held;
    erp_.SetHandler(std::string(testsupport::kErpBillPath), [&, held](const RecordedRequest& r) {
      if (testsupport::ElementText(r.body, "billType") != held) {
        return ErpAnswer{200, testsupport::ImportBillAnswer(kBillAccepted)};
      }
      {
        std::lock_guard lock(mu);
        on_disk = testsupport::ReadFile(Journal());
      }
      return ErpAnswer{200, testsupport::ImportBillAnswer(kBillAccepted), kHeldForGood};
    });

    auto sync = Start(easyncctl_, {"sync", "2", "2001"});
    ASSERT_TRUE(testsupport::WaitFor([&] { return Bills().size() == c.bills; }))
        << sync->Wait().err;
    ASSERT_EQ(Bills().back(), c.held);
    ASSERT_TRUE(sync->Signal(SIGKILL));
    EXPECT_EQ(sync->Wait().status, 128 + SIGKILL);
    std::string copy;
    {
      std::lock_guard lock(mu);
      copy = on_disk;
    }
    EXPECT_THAT(copy, HasSubstr(std::string("\tsent\tbigpartUse\t2001\t") + c.held + "\t"));
    testsupport::WriteFile(Journal() + ".copy", copy);
    std::filesystem::rename(Journal() + ".copy", Journal());
    ResetErp();

    const ProgramRun again = Ctl({"sync", "2", "2001"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_THAT(again.err, HasSubstr("bigpartUse 2001 (issue) is in doubt: nothing was sent. "));
    EXPECT_THAT(again.err, HasSubstr(c.in_doubt));
    EXPECT_TRUE(Bills().empty());
    EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2001"), (Rows{{"0"}}));
  }
}

}  // namespace
