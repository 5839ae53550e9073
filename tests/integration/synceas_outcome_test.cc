// The outcome of a document: written back, waiting in the ledger when that
// fails, replayed by the next run, and held in doubt when no verdict came
// back; bills known by their own identity whichever document sent them.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "erp/login.h"
#include "synceas/builder.h"
#include "synceas/pending_file.h"
#include "tests/support/closing_erp.h"
#include "tests/support/sync_fixture.h"

namespace synceas {
namespace {

using testsupport::FakeErp;
using testsupport::RecordedRequest;
using SyncTest = testsupport::SyncFixture;

// The bill types of the bill imports from `from` on, in order.
std::vector<std::string> BillTypesFrom(const std::vector<testsupport::BillCall>& calls,
                                       std::size_t from) {
  std::vector<std::string> types;
  for (std::size_t i = from; i < calls.size(); ++i) types.push_back(calls[i].bill_type);
  return types;
}

// The numbers of bills, in order.
// The numbers of the bills the ledger knows as recorded for `table` `key`.
std::vector<std::string> RecordedOf(const Ledger& ledger, std::string_view table,
                                    std::string_view key) {
  std::vector<const BillState*> bills;
  for (const BillState* b : ledger.AllBills()) {
    if (b->state == BillState::State::kRecorded && b->table == table && b->key == key) {
      bills.push_back(b);
    }
  }
  std::vector<std::string> numbers;
  for (const BillState* b : bills) numbers.push_back(b->number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<std::string> NumbersOf(const std::vector<const BillState*>& bills) {
  std::vector<std::string> numbers;
  for (const BillState* b : bills) numbers.push_back(b->number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST_F(SyncTest, FailedWriteBackIsReportedRolledBackAndWaitsInTheLedger) {
  // The ERP accepts the material, but the table refuses the update.
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (5, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  const SyncResult r = Sync(5, "5");
  ASSERT_FALSE(r.err.ok());
  EXPECT_EQ(r.fate, Fate::kFailed);
  EXPECT_NE(r.err.text().find("write-back refused"), std::string::npos) << r.err.text();
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 5"),
            (std::vector<std::string>{"0", "old"}));
  EXPECT_NE(LogText().find("ERROR EASBillSync write-back err "), std::string::npos);
  // Durable on disk, not only known to this object.
  const auto disk = LedgerOnDisk();
  const auto waiting = disk->WaitingWrites();
  ASSERT_EQ(waiting.size(), 1U);
  EXPECT_EQ(waiting[0]->table, "parts");
  EXPECT_EQ(waiting[0]->key, "5");
  EXPECT_EQ(waiting[0]->record_id, "5");
  EXPECT_EQ(waiting[0]->what, WaitingWrite::What::kIssync);
  // The material is accepted, not in doubt.
  EXPECT_EQ(disk->Material("parts", "5"), nullptr);
}

TEST_F(SyncTest, FailedFailureWriteBackKeepsTheBuildersErrorAndDoesNotWait) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (4, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  erp_->SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                  testsupport::SynMaterialAnswer(R"({"success":"0","message":"单位不存在"})"));
  const SyncResult r = Sync(5, "4");
  EXPECT_EQ(r.err.text(), "单位不存在");
  EXPECT_EQ(r.fate, Fate::kRefused);
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 4"),
            (std::vector<std::string>{"0", "old"}));
  EXPECT_NE(
      LogText().find("ERROR EASBillSync write-back err write-back to parts failed for id 4: "),
      std::string::npos)
      << LogText();
  // A refusal never waits and leaves nothing in doubt: the next run sends
  // the record again.
  EXPECT_TRUE(ledger_->WaitingWrites().empty());
  const auto disk = LedgerOnDisk();
  EXPECT_TRUE(disk->WaitingWrites().empty());
  EXPECT_EQ(disk->Material("parts", "4"), nullptr);
  EXPECT_EQ(disk->InDoubtCount(), 0U);
}

TEST_F(SyncTest, FailureTextIsFittedToTheMsgColumn) {
  ASSERT_TRUE(schema_
                  ->Exec("ALTER TABLE bigpartlaid MODIFY msg VARCHAR(6);"
                         "INSERT INTO bigpartlaid (id) VALUES (81), (82);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material) "
                         "VALUES ('81', 1, 'RK-81', 'M1'), ('82', 1, 'RK-82', 'M1')")
                  .ok());
  FitMsg();
  struct Case {
    const char* key;
    std::string body;  // the ERP's answer
    std::string text;  // the failure: the caller and the console keep it whole
    std::string want;  // msg afterwards
  } cases[] = {
      // Six characters of three bytes each: the column counts characters.
      {"81",
       testsupport::ImportBillAnswer(
           R"({"status":"1","billErrors":[{"errorMsgs":["库存不足，请先入库"]}]})"),
       "库存不足，请先入库", "库存不足，请"},
      // Not an answer at all: the body is the text, and an ill-formed byte
      // in it becomes U+FFFD, counted as one character.
      {"82",
       "ab\xff"
       "cdefgh",
       "ab\xff"
       "cdefgh",
       "ab\uFFFD"
       "cde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200, c.body);
    const base::Error err = Sync(1, c.key).err;
    EXPECT_EQ(err.text(), c.text);
    EXPECT_NE(out_.find("EASBillSync err " + c.text + "\n"), std::string::npos);
    EXPECT_EQ(Row(std::string("SELECT msg FROM bigpartlaid WHERE id = ") + c.key),
              (std::vector<std::string>{c.want}));
  }
}

// A refusal text the msg column's set cannot hold is stored with "?" in
// place of what it lacks; the console and the log keep the whole text.
TEST_F(SyncTest, FailureTextIsFittedToTheMsgColumnsCharacterSet) {
  ASSERT_TRUE(schema_
                  ->Exec("ALTER TABLE parts MODIFY msg VARCHAR(255) CHARACTER SET utf8mb3;"
                         "ALTER TABLE bigpartlaid MODIFY msg VARCHAR(255) CHARACTER SET latin1;"
                         "INSERT INTO parts (id, partCode, name, unit, msg) VALUES "
                         "(91, 'P-91', 'Seal', 'pcs', 'old');"
                         "INSERT INTO bigpartlaid (id, msg) VALUES (92, 'old');"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material) "
                         "VALUES ('92', 1, 'RK-92', 'M1')")
                  .ok());
  FitMsg();
  erp_->SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                  testsupport::SynMaterialAnswer(R"({"success":"0","message":"物料已存在😀"})"));
  erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                  testsupport::ImportBillAnswer(
                      R"({"status":"1","billErrors":[{"errorMsgs":["库存不足 é"]}]})"));
  struct Case {
    int kind;
    const char* key;
    const char* text;  // the failure, whole on the console and in the log
    const char* sql;
    const char* want;  // msg afterwards
  } cases[] = {
      {5, "91", "物料已存在😀", "SELECT issync, msg FROM parts WHERE id = 91", "物料已存在?"},
      {1, "92", "库存不足 é", "SELECT issync, msg FROM bigpartlaid WHERE id = 92", "???? é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const base::Error err = Sync(c.kind, c.key).err;
    EXPECT_EQ(err.text(), c.text);
    EXPECT_EQ(Row(c.sql), (std::vector<std::string>{"0", c.want}));
    EXPECT_NE(out_.find(std::string("EASBillSync err ") + c.text + "\n"), std::string::npos);
    EXPECT_NE(LogText().find(std::string("INFO EASBillSync err ") + c.text + "\n"),
              std::string::npos);
  }
}

// The key travels as its decimal text, from the read to the write-back: a
// statement that looks at the parameter's type sees a text.
TEST_F(SyncTest, TheKeyReachesTheServerAsText) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, unit, msg) VALUES (6, 'P-6', 'pcs', "
                         "'old');"
                         "UPDATE apisql SET sqlstr = 'SELECT p.partCode AS materialNumber, "
                         "JSON_TYPE(JSON_EXTRACT(JSON_ARRAY(x.k), ''$[0]'')) AS materialName, "
                         "p.unit AS baseUnit FROM (SELECT ? AS k) x JOIN parts p ON p.id = x.k' "
                         "WHERE sqlname = 'syncEASParts'")
                  .ok());
  const base::Error err = Sync(5, "6").err;
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(out_, "++++++++++++++++ 5 6\n");
  ASSERT_EQ(CountRequests(testsupport::kErpMaterialPath), 1);
  EXPECT_NE(erp_->requests().back().body.find(R"("materialName":"STRING")"), std::string::npos)
      << erp_->requests().back().body;
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 6"),
            (std::vector<std::string>{"1", "old"}));
}

// The ERP accepted a transfer-issue bill and its issue document refuses the
// mark: the database's error is reported and written into msg, the accepted
// outcome waits in the ledger (the document is not sent again meanwhile), and
// the run after the database accepts it writes it back.
TEST_F(SyncTest, TransferIssueWhoseMarkFailsWaitsForItsWriteBack) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartUse (id) VALUES (70);"
                         "CREATE TRIGGER use_refuse BEFORE UPDATE ON bigpartUse FOR EACH ROW "
                         "IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'no sync flag'; END IF")
                  .ok());
  InsertIssue("70", "LY070");
  const SyncResult r = Sync(7, "70");
  const base::Error& err = r.err;
  EXPECT_EQ(r.fate, Fate::kFailed);
  EXPECT_NE(err.text().find("no sync flag"), std::string::npos) << err.text();
  // The update's own error on standard output; the failure names the
  // write-back around it.
  std::smatch said;
  ASSERT_TRUE(std::regex_search(out_, said, std::regex("__error: ([^\n]*no sync flag[^\n]*)\n")))
      << out_;
  EXPECT_EQ(err.text(), "write-back to bigpartUse failed for id 70: " + said[1].str());
  const auto row = Row("SELECT issync, msg FROM bigpartUse WHERE id = 70");
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0], "0");
  EXPECT_EQ(row[1], err.text());
  // The ERP holds the bill: its mark waits for the next run.
  const auto on_disk = LedgerOnDisk();
  const WaitingWrite* w = on_disk->Waiting("bigpartUse", "70");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->record_id, "70");
  EXPECT_EQ(w->what, WaitingWrite::What::kIssync);
  ASSERT_EQ(BillCalls().size(), 1U);

  // Meanwhile the document is held, not sent again.
  NextRun();
  EXPECT_EQ(Sync(7, "70").fate, Fate::kHeld);
  EXPECT_EQ(BillCalls().size(), 1U);

  ASSERT_TRUE(schema_->Exec("DROP TRIGGER use_refuse").ok());
  NextRun();
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 70"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(ledger_->Waiting("bigpartUse", "70"), nullptr);
  EXPECT_EQ(BillCalls().size(), 1U);
}

// What a run applies before it selects anything: the write-backs waiting in
// the ledger, here those of an earlier version's pending file, which the
// ledger folds in once and removes.
TEST_F(SyncTest, WaitingWriteBacksAreAppliedEachInItsOwnTransaction) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (1, 'pcs', 'e'), (2, 'pcs', "
                         "'e');"
                         "INSERT INTO bigpartlaid (id) VALUES (3);"
                         "CREATE TRIGGER laid_refuse BEFORE UPDATE ON bigpartlaid FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'still refused'")
                  .ok());
  const PendingWrite kept_refused{"bigpartlaid", "3", PendingWrite::What::kIssync, ""};
  const PendingWrite kept_unknown{"apisql", "1", PendingWrite::What::kIssync, ""};
  const std::vector<PendingWrite> entries = {
      {"parts", "1", PendingWrite::What::kIssync, ""},
      {"PARTS", "2", PendingWrite::What::kMsg, "late text"},  // the server's case rules
      kept_refused,                                           // the table still refuses
      kept_unknown,  // not a write-back table: never executed
      {"bigpartUse", "404", PendingWrite::What::kIssync, ""},  // the row is gone: nothing to do
  };
  const std::string legacy = ledger_->legacy_pending_path();
  std::string text;
  for (const PendingWrite& e : entries) text += PendingLine(e);
  testsupport::WriteFile(legacy, text + "P1\tpar");  // and a torn last line

  NextRun();
  const ReplayReport report = outcomes_->Replay();
  EXPECT_EQ(report.applied, 0u);  // NextRun applied them already
  EXPECT_EQ(report.still, 2u);
  EXPECT_EQ(report.unknown, 1u);
  EXPECT_EQ(Row("SELECT GROUP_CONCAT(CONCAT(id, ':', issync, ':', msg) ORDER BY id) FROM parts"),
            (std::vector<std::string>{"1:1:e,2:0:late text"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 3"), (std::vector<std::string>{"0"}));
  EXPECT_NE(ledger_->Waiting("bigpartlaid", "3"), nullptr);
  EXPECT_EQ(ledger_->Waiting("parts", "1"), nullptr);
  // Folded into the ledger and removed; what stays waits in the ledger.
  EXPECT_FALSE(std::filesystem::exists(legacy));
  std::vector<std::string> left;
  const auto on_disk = LedgerOnDisk();
  for (const WaitingWrite* w : on_disk->WaitingWrites()) {
    left.push_back(w->table + " " + w->record_id +
                   (w->what == WaitingWrite::What::kIssync ? " issync" : " msg"));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"apisql 1 issync", "bigpartlaid 3 issync"}));
  const std::string log = LogText();
  EXPECT_NE(log.find("ignored the torn last line 6 of " + legacy), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR pending write-back kept apisql 1 table apisql is not a write-back "
                     "table\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("still refused"), std::string::npos);
  EXPECT_NE(log.find("INFO applied 3 pending write-backs, 2 still pending\n"), std::string::npos);
}

// A receipt document (bigpartlaid <key>) of one stocked line.
void InsertReceipt(testsupport::TestSchema& s, const std::string& key) {
  ASSERT_TRUE(s.Exec("INSERT INTO bigpartlaid (id) VALUES (" + key +
                     "); INSERT INTO laid_lines (doc, seq, BillNumber, Material, isZeroStock) "
                     "VALUES ('" +
                     key + "', 1, 'RK-" + key + "', 'M1', '0')")
                  .ok());
}

// A request written and no verdict back: the document stays in doubt in the
// ledger, across runs, until a verdict comes; the failure text still goes
// into msg. A request that never left settles its line.
TEST_F(SyncTest, NoVerdictLeavesTheDocumentInDoubt) {
  testsupport::ClosingErp closing;
  testsupport::ClosingErp kept(/*keep_login_connection=*/true);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Fate fate;
    bool in_doubt;
  } cases[] = {
      // The ERP holds the answer past EasTimeout.
      {"time limit",
       [this] {
         erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                         testsupport::ImportBillAnswer(R"({"status":"0"})"),
                         std::chrono::milliseconds(3000));
         erp::ClientSettings settings;
         settings.EasTimeout = 1;
         client_ = erp::InitWebS("alice", "pw", erp_->base_url(), settings, sink_, log_);
       },
       Fate::kInDoubt, true},
      // The connection closes once the request was read.
      {"closed after the request", [&] { StartClient(closing.base_url()); }, Fate::kInDoubt, true},
      // Nobody listens: nothing reached the ERP, nothing is in doubt.
      {"refused connection", [this] { StartClient("http://127.0.0.1:1"); }, Fate::kFailed, false},
      // The login's kept connection closes once the bill's request was read:
      // the request is not sent again on a new connection.
      {"kept connection closed after the request", [&] { StartClient(kept.base_url()); },
       Fate::kInDoubt, true},
  };
  int key = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = std::to_string(++key);
    InsertReceipt(*schema_, k);
    c.arrange();
    if (std::string(c.name) == "refused connection") {
      // The broker cannot log in there; the session comes from a login that
      // worked, so that the request itself is what fails.
      erp::ClientSettings settings;
      client_ = erp::InitWebS("alice", "pw", erp_->base_url(), settings, sink_, log_);
      erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                      testsupport::LoginAnswer("SESSION-0001"));
      ASSERT_TRUE(erp::UsableSessionId(client_->AskSessionId()));
      erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200, "");
      erp_.reset();  // the port closes: connecting is refused
    }
    const SyncResult r = Sync(1, k);
    EXPECT_EQ(r.fate, c.fate) << r.err.text();
    EXPECT_FALSE(r.err.ok());
    EXPECT_EQ(Row("SELECT issync, msg FROM bigpartlaid WHERE id = " + k),
              (std::vector<std::string>{"0", r.err.text()}));
    NextRun();  // what the next run finds
    const auto doubt = ledger_->BillsOf("bigpartlaid", k, BillState::State::kInDoubt);
    ASSERT_EQ(doubt.size(), c.in_doubt ? 1U : 0U);
    if (c.in_doubt) {
      EXPECT_EQ(doubt[0]->bill_type, "006");
      EXPECT_EQ(doubt[0]->number, "RK-" + k);
      EXPECT_NE(LogText().find("ERROR in doubt: the ERP may hold bigpartlaid " + k +
                               " (bill type 006: RK-" + k + ") sent at "),
                std::string::npos)
          << LogText();
    }
    if (!erp_) {
      erp_ = std::make_unique<testsupport::FakeErp>();
      erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                      testsupport::LoginAnswer("SESSION-0001"));
      AcceptBills();
    }
  }
  EXPECT_EQ(closing.closed().size(), 1U);
  EXPECT_EQ(kept.closed().size(), 1U);  // the bill's request arrived once

  // A verdict, when the operator sends it again with --force, settles it.
  erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                  testsupport::ImportBillAnswer(R"({"status":"0"})"));
  StartClient(erp_->base_url());
  ASSERT_TRUE(ForcedSync(1, "91").err.ok());
  EXPECT_EQ(BillCalls().size(), 1U);
  EXPECT_TRUE(ledger_->BillsOf("bigpartlaid", "91", BillState::State::kInDoubt).empty());
  NextRun();
  EXPECT_TRUE(ledger_->BillsOf("bigpartlaid", "91", BillState::State::kInDoubt).empty());
  EXPECT_EQ(NumbersOf(ledger_->BillsInDoubt()), (std::vector<std::string>{"RK-92", "RK-94"}));
  EXPECT_EQ(outcomes_->in_doubt(), 2U);
}

// An issue whose zero-stock receipts the ERP accepted and whose issue bill it
// refused: the next sync sends only the issue bill.
TEST_F(SyncTest, ARetrySendsOnlyTheBillsNotYetAccepted) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (2001)").ok());
  InsertIssue("2001", "LY20240508-003");
  bool refuse = true;
  erp_->SetHandler(std::string(testsupport::kErpBillPath), [&](const RecordedRequest& r) {
    const bool issue = testsupport::ElementText(r.body, "billType") == "100";
    return testsupport::ErpAnswer{
        200, testsupport::ImportBillAnswer(
                 issue && refuse ? R"({"status":"1","billErrors":[{"errorMsgs":["库存不足"]}]})"
                                 : R"({"status":"0"})")};
  });
  const SyncResult first = Sync(2, "2001");
  EXPECT_EQ(first.err.text(), "库存不足");
  EXPECT_EQ(first.fate, Fate::kRefused);
  ASSERT_EQ(BillCalls().size(), 2U);

  NextRun();
  refuse = false;
  ASSERT_TRUE(Sync(2, "2001").err.ok());
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 3U);  // the receipts were not sent again
  EXPECT_EQ(calls[2].bill_type, "100");
  EXPECT_NE(out_.find("left out, accepted by the ERP before: bigpartUse 2001 (bill type 006: "
                      "LY20240508-003-RK,LY20240508-003-RK-1,LY20240508-003-RK-2)\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 2001"), (std::vector<std::string>{"1"}));
  // The whole document is settled; its accepted bills stay known.
  NextRun();
  EXPECT_TRUE(ledger_->BillsInDoubt().empty());
  EXPECT_TRUE(ledger_->AcceptedBills().empty());
  EXPECT_TRUE(ledger_->WaitingWrites().empty());
  EXPECT_EQ(RecordedOf(*ledger_, "bigpartUse", "2001"),
            (std::vector<std::string>{"LY20240508-003", "LY20240508-003-RK", "LY20240508-003-RK-1",
                                      "LY20240508-003-RK-2"}));
}

// A transfer's issue side belongs to its issue document in the ledger: in
// doubt, it holds that document and not the transfer, which is recorded on
// its own bill's verdict; an issue document in doubt on its own is not sent
// as a transfer's issue side either; and a transfer the ERP accepted whose
// write-back waited sends neither of its bills again.
TEST_F(SyncTest, ATransfersIssueSideBelongsToItsIssueDocument) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigparttransfer (id) VALUES (25), (27);"
                         "INSERT INTO bigpartUse (id) VALUES (26), (28);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                         "VALUES ('25', 1, 'DB-25', 'M1', '26'), ('27', 1, 'DB-27', 'M1', '28')")
                  .ok());
  InsertIssue("26", "LY026");
  InsertIssue("28", "LY028");
  bool hold_issue_side = true;
  erp_->SetHandler(std::string(testsupport::kErpBillPath), [&](const RecordedRequest& r) {
    const bool issue_side = testsupport::ElementText(r.body, "billType") == "009";
    testsupport::ErpAnswer a{200, testsupport::ImportBillAnswer(R"({"status":"0"})")};
    if (issue_side && hold_issue_side) a.delay = std::chrono::milliseconds(3000);
    return a;
  });
  erp::ClientSettings settings;
  settings.EasTimeout = 1;
  client_ = erp::InitWebS("alice", "pw", erp_->base_url(), settings, sink_, log_);

  // The receipt accepted, the issue side without a verdict: the transfer is
  // written back (its own bill went through), and the issue side stays in
  // doubt as its issue document, which is not marked.
  ASSERT_TRUE(Sync(6, "25").err.ok());
  EXPECT_EQ(BillTypesFrom(BillCalls(), 0), (std::vector<std::string>{"008", "009"}));
  NextRun();
  EXPECT_TRUE(ledger_->BillsOf("bigparttransfer", "25", BillState::State::kInDoubt).empty());
  const auto doubt = ledger_->BillsOf("bigpartUse", "26", BillState::State::kInDoubt);
  ASSERT_EQ(doubt.size(), 1U);
  EXPECT_EQ(doubt[0]->bill_type, "009");
  EXPECT_EQ(doubt[0]->number, "LY026");
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 26"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 25"),
            (std::vector<std::string>{"1"}));

  // Transfer 27 names issue 28, which is in doubt on its own (a kind 7 sync
  // that got no verdict): its issue side is left out.
  const LedgerRequest issue_28{"bigpartUse", "28", "009", {"LY028"}};
  ASSERT_TRUE(outcomes_->BeforeRequest(issue_28).ok());
  outcomes_->AfterRequest(issue_28, erp::Delivery::kInDoubt, false);
  hold_issue_side = false;
  const std::size_t before = BillCalls().size();
  ASSERT_TRUE(Sync(6, "27").err.ok());
  // The transfer's receipt only.
  EXPECT_EQ(BillTypesFrom(BillCalls(), before), (std::vector<std::string>{"008"}));
  EXPECT_TRUE(std::regex_search(
      out_, std::regex("\nleft out, the issue side bigpartUse 28 bill type 009 \\(LY028\\) was "
                       "sent at [0-9: -]+ by bigpartUse 28 and no verdict came back; nothing "
                       "was sent\n")))
      << out_;
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 27"),
            (std::vector<std::string>{"1"}));

  // A transfer whose issue side the ERP accepted and whose own write-back
  // failed (as after a kill before it): it waits in the ledger, the transfer
  // is held meanwhile, and once written back a retry sends neither bill.
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigparttransfer (id) VALUES (29);"
                         "INSERT INTO bigpartUse (id) VALUES (30);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                         "VALUES ('29', 1, 'DB-29', 'M1', '30');"
                         "CREATE TRIGGER transfer_refuse BEFORE UPDATE ON bigparttransfer FOR "
                         "EACH ROW IF NEW.id = 29 AND NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' "
                         "SET MESSAGE_TEXT = 'no sync flag'; END IF")
                  .ok());
  InsertIssue("30", "LY030");
  const std::size_t sent = BillCalls().size();
  EXPECT_FALSE(Sync(6, "29").err.ok());
  EXPECT_EQ(BillTypesFrom(BillCalls(), sent), (std::vector<std::string>{"008", "009"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 30"), (std::vector<std::string>{"1"}));
  EXPECT_NE(ledger_->Waiting("bigparttransfer", "29"), nullptr);
  NextRun();
  EXPECT_EQ(Sync(6, "29").fate, Fate::kHeld);
  EXPECT_EQ(BillCalls().size(), sent + 2);
  ASSERT_TRUE(schema_->Exec("DROP TRIGGER transfer_refuse").ok());
  NextRun();
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 29"),
            (std::vector<std::string>{"1"}));
  ASSERT_TRUE(Sync(6, "29").err.ok()) << out_;
  EXPECT_EQ(BillCalls().size(), sent + 2);  // both bills accepted before: nothing sent again
  EXPECT_NE(out_.find("left out, accepted by the ERP before: bigparttransfer 29 (bill type 008: "
                      "DB-29)\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("left out, the issue side bigpartUse 30 is marked synchronised already\n"),
            std::string::npos)
      << out_;
}

// A transfer whose issue side the ERP holds already, sent before as that
// issue document's own transfer-issue bill (kind 7) or as an issue (kind 2):
// its 009 bill is not sent (again), and the transfer is recorded on its own
// verdict. With the issue document's issync set back (a restored backup), the
// ledger still knows the 009 bill by its number.
TEST_F(SyncTest, ATransfersIssueSideTheErpHoldsIsNotSentAgain) {
  struct Case {
    const char* name;
    int issue_kind;     // how the issue document went to the ERP first
    bool reset_issync;  // its issync set back to 0 afterwards
    bool left_by_bill;  // left out by the ledger's bill, not by issync
  } cases[] = {
      {"transfer-issue bill, marked", 7, false, false},
      {"transfer-issue bill, mark reset", 7, true, true},
      {"issue, marked", 2, false, false},
  };
  int n = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string transfer = std::to_string(n += 2);
    const std::string issue = std::to_string(n + 1);
    const std::string number = "LY" + issue;
    ASSERT_TRUE(schema_
                    ->Exec("INSERT INTO bigparttransfer (id) VALUES (" + transfer +
                           "); INSERT INTO bigpartUse (id) VALUES (" + issue +
                           "); INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                           "VALUES ('" +
                           transfer + "', 1, 'DB-" + transfer + "', 'M1', '" + issue + "')")
                    .ok());
    InsertIssue(issue, number);
    const std::size_t first = BillCalls().size();
    ASSERT_TRUE(Sync(c.issue_kind, issue).err.ok());
    const std::vector<std::string> first_types = c.issue_kind == 7
                                                     ? std::vector<std::string>{"009"}
                                                     : std::vector<std::string>{"006", "100"};
    EXPECT_EQ(BillTypesFrom(BillCalls(), first), first_types);
    EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = " + issue),
              (std::vector<std::string>{"1"}));
    if (c.reset_issync) {
      ASSERT_TRUE(schema_->Exec("UPDATE bigpartUse SET issync = 0 WHERE id = " + issue).ok());
    }
    NextRun();

    const std::size_t before = BillCalls().size();
    const SyncResult r = Sync(6, transfer);
    ASSERT_TRUE(r.err.ok()) << r.err.text();
    EXPECT_EQ(r.fate, Fate::kAccepted);
    EXPECT_EQ(BillTypesFrom(BillCalls(), before), (std::vector<std::string>{"008"}));
    const std::string why = c.left_by_bill ? "left out, accepted by the ERP before: bigpartUse " +
                                                 issue + " (bill type 009: " + number + ")\n"
                                           : "left out, the issue side bigpartUse " + issue +
                                                 " is marked synchronised already\n";
    EXPECT_NE(out_.find(why), std::string::npos) << out_;
    EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = " + transfer),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = " + issue),
              (std::vector<std::string>{"1"}));
    const auto all = BillCalls();
    EXPECT_EQ(std::count_if(all.begin() + static_cast<std::ptrdiff_t>(first), all.end(),
                            [](const testsupport::BillCall& b) { return b.bill_type == "009"; }),
              c.issue_kind == 7 ? 1 : 0);
  }
}

// An answer that holds no verdict leaves the request in doubt: a bill's
// document is not sent again, in this run or the next, until the operator
// forces it, and what was written into msg stays; a material in doubt is
// sent again by design.
TEST_F(SyncTest, AnAnswerWithoutAVerdictHoldsTheDocumentInDoubt) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, unit, msg) VALUES "
                         "(120, 'P-120', 'pcs', 'old'); INSERT INTO bigpartUse (id) VALUES "
                         "(123)")
                  .ok());
  InsertReceipt(*schema_, "121");
  InsertReceipt(*schema_, "122");
  InsertIssue("123", "LY123");
  struct Case {
    const char* name;
    int kind;
    const char* key;
    const char* table;
    std::string_view path;  // where the request goes
    std::string answer;
    const char* bill_type;  // "" for a material
    bool sent_again;        // an unforced sync sends it again
  } cases[] = {
      // A status that is neither a text nor anything else that decides.
      {"receipt, status null", 1, "121", "bigpartlaid", testsupport::kErpBillPath,
       testsupport::ImportBillAnswer(R"({"status":null})"), "006", false},
      // No status at all.
      {"receipt, no status", 1, "122", "bigpartlaid", testsupport::kErpBillPath,
       testsupport::ImportBillAnswer(R"({"message":"busy"})"), "006", false},
      {"transfer-issue, status null", 7, "123", "bigpartUse", testsupport::kErpBillPath,
       testsupport::ImportBillAnswer(R"({"status":null})"), "009", false},
      {"material, success null", 5, "120", "parts", testsupport::kErpMaterialPath,
       testsupport::SynMaterialAnswer(R"({"success":null})"), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    erp_->SetAnswer(std::string(c.path), 200, c.answer);
    const std::string row_sql =
        std::string("SELECT issync, msg FROM ") + c.table + " WHERE id = " + c.key;
    const SyncResult first = Sync(c.kind, c.key);
    EXPECT_EQ(first.fate, Fate::kInDoubt) << first.err.text();
    ASSERT_FALSE(first.err.ok());
    EXPECT_EQ(Row(row_sql), (std::vector<std::string>{"0", first.err.text()}));
    if (c.bill_type[0] != '\0') {
      const auto doubt = ledger_->BillsOf(c.table, c.key, BillState::State::kInDoubt);
      EXPECT_EQ(doubt.size(), 1U);
      if (!doubt.empty()) {
        EXPECT_EQ(doubt[0]->bill_type, c.bill_type);
      }
    } else {
      EXPECT_NE(ledger_->Material(c.table, c.key), nullptr);
    }
    // Once more in this run, then in the next.
    for (const bool next_run : {false, true}) {
      SCOPED_TRACE(next_run ? "next run" : "same run");
      if (next_run) NextRun();
      const std::size_t requests = erp_->requests().size();
      const int to_path = CountRequests(c.path);
      const SyncResult again = Sync(c.kind, c.key);
      if (c.sent_again) {
        EXPECT_EQ(again.fate, Fate::kInDoubt);
        EXPECT_EQ(CountRequests(c.path), to_path + 1);
      } else {
        EXPECT_EQ(again.fate, Fate::kHeld);
        EXPECT_NE(again.err.text().find(" and no verdict came back; nothing was sent"),
                  std::string::npos)
            << again.err.text();
        EXPECT_EQ(erp_->requests().size(), requests);
        // Held: nothing written back.
        EXPECT_EQ(Row(row_sql), (std::vector<std::string>{"0", first.err.text()}));
      }
    }
  }
  AcceptBills();
  AcceptMaterials();
}

// An issue whose zero-stock receipts got no verdict: its issue bill is never
// sent, not by a second sync either; a forced sync sends the receipts once
// more and then the issue bill, and the issue is recorded.
TEST_F(SyncTest, AnIssueWhoseReceiptsHadNoVerdictWaitsForTheOperator) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (2101)").ok());
  InsertIssue("2101", "LY2101");
  bool verdict = false;
  erp_->SetHandler(std::string(testsupport::kErpBillPath), [&](const RecordedRequest&) {
    // A gateway's fault: no import result, so no verdict.
    return verdict ? testsupport::ErpAnswer{200, testsupport::ImportBillAnswer(R"({"status":"0"})")}
                   : testsupport::ErpAnswer{500, testsupport::SoapFault("gateway busy")};
  });
  const SyncResult first = Sync(2, "2101");
  EXPECT_EQ(first.fate, Fate::kInDoubt) << first.err.text();
  EXPECT_EQ(BillTypesFrom(BillCalls(), 0), (std::vector<std::string>{"006"}));
  EXPECT_EQ(NumbersOf(ledger_->BillsOf("bigpartUse", "2101", BillState::State::kInDoubt)),
            (std::vector<std::string>{"LY2101-RK", "LY2101-RK-1", "LY2101-RK-2"}));

  NextRun();
  verdict = true;
  EXPECT_EQ(Sync(2, "2101").fate, Fate::kHeld);
  EXPECT_EQ(BillTypesFrom(BillCalls(), 0), (std::vector<std::string>{"006"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 2101"), (std::vector<std::string>{"0"}));

  const SyncResult forced = ForcedSync(2, "2101");
  ASSERT_TRUE(forced.err.ok()) << forced.err.text();
  const auto calls = BillCalls();
  EXPECT_EQ(BillTypesFrom(calls, 0), (std::vector<std::string>{"006", "006", "100"}));
  ASSERT_EQ(calls.size(), 3U);
  EXPECT_EQ(calls[1].json, calls[0].json);  // every receipt once more
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 2101"), (std::vector<std::string>{"1"}));
  NextRun();
  EXPECT_TRUE(ledger_->BillsInDoubt().empty());
  EXPECT_EQ(RecordedOf(*ledger_, "bigpartUse", "2101"),
            (std::vector<std::string>{"LY2101", "LY2101-RK", "LY2101-RK-1", "LY2101-RK-2"}));
}

// The ERP accepted the document and the table refuses its write-back: the
// acceptance waits in the ledger, the next runs hold the document (nothing
// sent, nothing written), and the first run after the table accepts writes
// it back.
TEST_F(SyncTest, AnAcceptedOutcomeWaitsInTheLedgerUntilItsWriteBackSucceeds) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, unit, msg) VALUES "
                         "(130, 'P-130', 'pcs', 'old')")
                  .ok());
  InsertReceipt(*schema_, "131");
  ASSERT_TRUE(schema_->Exec("UPDATE bigpartlaid SET msg = 'old' WHERE id = 131").ok());
  struct Case {
    int kind;
    const char* key;
    const char* table;
    std::string_view path;
  } cases[] = {
      {5, "130", "parts", testsupport::kErpMaterialPath},
      {1, "131", "bigpartlaid", testsupport::kErpBillPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string row_sql =
        std::string("SELECT issync, msg FROM ") + c.table + " WHERE id = " + c.key;
    // Only the mark is refused: a text written into msg would show.
    ASSERT_TRUE(schema_
                    ->Exec(std::string("CREATE TRIGGER refuse_mark BEFORE UPDATE ON ") + c.table +
                           " FOR EACH ROW IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET "
                           "MESSAGE_TEXT = 'write-back refused'; END IF")
                    .ok());
    const SyncResult r = Sync(c.kind, c.key);
    EXPECT_EQ(r.fate, Fate::kFailed);
    EXPECT_NE(r.err.text().find("write-back refused"), std::string::npos) << r.err.text();
    const int sent = CountRequests(c.path);
    EXPECT_EQ(sent, 1);
    const WaitingWrite* w = ledger_->Waiting(c.table, c.key);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->what, WaitingWrite::What::kIssync);
    EXPECT_EQ(w->record_id, c.key);

    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE(run);
      NextRun();  // its replay is refused again
      const SyncResult held = Sync(c.kind, c.key);
      EXPECT_EQ(held.fate, Fate::kHeld);
      EXPECT_NE(held.err.text().find("was accepted by the ERP and its write-back waits in " +
                                     ledger_->path()),
                std::string::npos)
          << held.err.text();
      EXPECT_EQ(CountRequests(c.path), sent);
      EXPECT_EQ(Row(row_sql), (std::vector<std::string>{"0", "old"}));
      EXPECT_NE(ledger_->Waiting(c.table, c.key), nullptr);
    }

    ASSERT_TRUE(schema_->Exec("DROP TRIGGER refuse_mark").ok());
    const std::size_t log_before = LogText().size();
    NextRun();
    EXPECT_EQ(Row(row_sql), (std::vector<std::string>{"1", "old"}));
    EXPECT_EQ(ledger_->Waiting(c.table, c.key), nullptr);
    EXPECT_EQ(LedgerOnDisk()->Waiting(c.table, c.key), nullptr);
    EXPECT_NE(LogText().find("INFO applied 1 pending write-backs, 0 still pending\n", log_before),
              std::string::npos);
    EXPECT_EQ(CountRequests(c.path), sent);
  }
}

// Files of this process may grow no further while it is capped: what a full
// disk is to the ledger's appends (they fail with EFBIG, the signal that
// would end the process ignored). Restored when it goes.
class FileSizeCap {
 public:
  FileSizeCap() {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  // Safe from any thread: the limit is the process's.
  void Cap(std::uintmax_t bytes) {
    rlimit r = saved_;
    r.rlim_cur = static_cast<rlim_t>(bytes);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &r), 0) << std::strerror(errno);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// The ledger cannot record what happens (full, or replaced during the run):
// the Outcomes break, nothing more is sent, and nothing is written into msg.
TEST_F(SyncTest, AnOutcomeThatCannotBeKeptBreaksTheOutcomes) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, unit, msg) VALUES "
                         "(8, 'P-8', 'pcs', 'old'), (9, 'P-9', 'pcs', 'old'), "
                         "(10, 'P-10', 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'write-back refused'; END IF")
                  .ok());
  const std::string path = ledger_->path();
  struct Case {
    const char* name;
    const char* key;
    std::function<void(FileSizeCap&)> arrange;
    int sent;             // material requests that reached the ERP
    std::string reason;   // in the broken reason
    bool in_doubt_after;  // the material is in doubt for the next run
  } cases[] = {
      // The ledger fills up once the ERP accepted: the acceptance can be
      // neither written back (the trigger) nor kept.
      {"full after the acceptance", "8",
       [this](FileSizeCap& cap) {
         erp_->SetHandler(
             std::string(testsupport::kErpMaterialPath), [this, &cap](const RecordedRequest&) {
               cap.Cap(std::filesystem::file_size(ledger_->path()));
               return testsupport::ErpAnswer{
                   200, testsupport::SynMaterialAnswer(R"({"success":"1","message":"ok"})")};
             });
       },
       1, "the ERP accepted parts 8 but it could be neither written back", true},
      // Full before the request: its entry cannot be written, so it is not
      // sent.
      {"full before the request", "9",
       [this](FileSizeCap& cap) {
         AcceptMaterials();
         cap.Cap(std::filesystem::file_size(ledger_->path()));
       },
       0, "journal " + path + ": write: ", false},
      // The ledger renamed away during the run.
      {"replaced during the run", "10",
       [&](FileSizeCap&) {
         AcceptMaterials();
         std::filesystem::rename(path, path + ".moved");
       },
       0, "the journal " + path + " was removed or replaced during the run", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextRun();
    const int before = CountRequests(testsupport::kErpMaterialPath);
    SyncResult r;
    {
      FileSizeCap cap;
      c.arrange(cap);
      r = Sync(5, c.key);
      ASSERT_TRUE(outcomes_->broken());
      // Nothing more is sent: the next request is refused before it leaves.
      EXPECT_FALSE(outcomes_->BeforeRequest({"parts", "99", "", {"M-99"}}).ok());
    }
    EXPECT_FALSE(r.err.ok());
    EXPECT_EQ(r.fate, Fate::kFailed);
    EXPECT_NE(outcomes_->broken_reason().text().find(c.reason), std::string::npos)
        << outcomes_->broken_reason().text();
    EXPECT_EQ(CountRequests(testsupport::kErpMaterialPath), before + c.sent);
    EXPECT_EQ(Row(std::string("SELECT issync, msg FROM parts WHERE id = ") + c.key),
              (std::vector<std::string>{"0", "old"}));
    EXPECT_EQ(out_.find("EASBillSync err"), std::string::npos) << out_;
    if (std::filesystem::exists(path + ".moved")) {
      std::filesystem::rename(path + ".moved", path);
    }
    // What the ledger holds for the next run: the material sent and not
    // recorded is in doubt.
    NextRun();
    EXPECT_EQ(ledger_->Material("parts", c.key) != nullptr, c.in_doubt_after);
  }
  EXPECT_NE(sink_.Text(base::Sink::kErr)
                .find("EASBillSync write-back not kept journal " + path + ": write: "),
            std::string::npos)
      << sink_.Text(base::Sink::kErr);
}

}  // namespace
}  // namespace synceas
