// The outcome of a document: written back, kept pending when that fails,
// replayed by the next run, journalled while in flight, and held in doubt when
// no verdict came back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "erp/login.h"
#include "synceas/builder.h"
#include "tests/support/closing_erp.h"
#include "tests/support/sync_fixture.h"

namespace synceas {
namespace {

using testsupport::FakeErp;
using testsupport::RecordedRequest;
using SyncTest = testsupport::SyncFixture;

TEST_F(SyncTest, FailedWriteBackIsReportedRolledBackAndKeptPending) {
  // The ERP accepts the material, but the table refuses the update.
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (5, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  const base::Error err = Sync(5, "5").err;
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.text().find("write-back refused"), std::string::npos) << err.text();
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 5"),
            (std::vector<std::string>{"0", "old"}));
  EXPECT_NE(LogText().find("ERROR EASBillSync write-back err "), std::string::npos);
  // Durable on disk, not only known to this object.
  PendingFile reread(runtime_.path());
  auto loaded = reread.Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded->entries,
            (std::vector<PendingWrite>{{"parts", "5", PendingWrite::What::kIssync, ""}}));
}

TEST_F(SyncTest, FailedFailureWriteBackKeepsTheBuildersErrorAndIsNotPending) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (4, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  erp_->SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                  testsupport::SynMaterialAnswer(R"({"success":"0","message":"单位不存在"})"));
  EXPECT_EQ(Sync(5, "4").err.text(), "单位不存在");
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 4"),
            (std::vector<std::string>{"0", "old"}));
  EXPECT_NE(LogText().find("ERROR EASBillSync write-back err write-back to parts failed for id 4: "),
            std::string::npos)
      << LogText();
  // A refusal is never journalled: the next run sends the record again.
  EXPECT_TRUE(pending_->entries().empty());
  EXPECT_FALSE(std::filesystem::exists(pending_->path()));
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

TEST_F(SyncTest, TransferIssueWhoseMarkFailsReportsTheUpdateError) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartUse (id) VALUES (70);"
                         "CREATE TRIGGER use_refuse BEFORE UPDATE ON bigpartUse FOR EACH ROW "
                         "IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'no sync flag'; END IF")
                  .ok());
  InsertIssue("70", "LY070");
  const base::Error err = Sync(7, "70").err;
  EXPECT_NE(err.text().find("no sync flag"), std::string::npos) << err.text();
  EXPECT_NE(out_.find("__error: " + err.text() + "\n"), std::string::npos) << out_;
  const auto row = Row("SELECT issync, msg FROM bigpartUse WHERE id = 70");
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0], "0");
  EXPECT_EQ(row[1], err.text());
  // The ERP holds the issue: its mark waits for the next run.
  EXPECT_EQ(pending_->entries(),
            (std::vector<PendingWrite>{{"bigpartUse", "70", PendingWrite::What::kIssync, ""}}));
}

// What a run applies before it selects anything.
TEST_F(SyncTest, PendingWriteBacksAreAppliedEachInItsOwnTransaction) {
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
  {
    PendingFile writer(runtime_.path());
    for (const PendingWrite& e : entries) ASSERT_TRUE(writer.Append(e).ok());
  }
  testsupport::WriteFile(runtime_.path() + "easync.pending",
                         testsupport::ReadFile(runtime_.path() + "easync.pending") + "P1\tpar");

  NextRun();
  auto report = outcomes_->Replay();
  ASSERT_TRUE(report.ok()) << report.error().text();
  const PendingFile& file = *pending_;
  EXPECT_EQ(report->applied, 0u);  // NextRun applied them already
  EXPECT_EQ(report->still, 2u);
  EXPECT_EQ(report->unknown, 1u);
  EXPECT_EQ(Row("SELECT GROUP_CONCAT(CONCAT(id, ':', issync, ':', msg) ORDER BY id) FROM parts"),
            (std::vector<std::string>{"1:1:e,2:0:late text"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 3"), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(file.Contains("bigpartlaid", "3"));
  EXPECT_FALSE(file.Contains("parts", "1"));
  PendingFile reread(runtime_.path());
  auto left = reread.Load();
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->entries, (std::vector<PendingWrite>{kept_refused, kept_unknown}));
  EXPECT_TRUE(left->notes.empty());  // the torn line was dropped with the rewrite
  const std::string log = LogText();
  EXPECT_NE(log.find("ignored the torn last line 6 of " + file.path()), std::string::npos) << log;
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
// journal, across runs, until a verdict comes; the failure text still goes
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
      {"closed after the request", [&] { StartClient(closing.base_url()); }, Fate::kInDoubt,
       true},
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
    const auto doubt = outcomes_->InDoubt("bigpartlaid", k);
    ASSERT_EQ(doubt.size(), c.in_doubt ? 1U : 0U);
    if (c.in_doubt) {
      EXPECT_EQ(doubt[0].bill.bill_type, "006");
      EXPECT_EQ(doubt[0].bill.numbers, "RK-" + k);
      EXPECT_NE(LogText().find("ERROR in doubt: the ERP may hold bigpartlaid " + k), std::string::npos);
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

  // A verdict, when the operator sends it again, settles it.
  erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                  testsupport::ImportBillAnswer(R"({"status":"0"})"));
  StartClient(erp_->base_url());
  ASSERT_TRUE(Sync(1, "91").err.ok());
  EXPECT_TRUE(outcomes_->InDoubt("bigpartlaid", "91").empty());
  NextRun();
  EXPECT_TRUE(outcomes_->InDoubt("bigpartlaid", "91").empty());
  EXPECT_EQ(outcomes_->in_doubt(), 2U);  // 92 and 94 still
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
  NextRun();
  EXPECT_TRUE(journal_->entries().empty());  // the whole document is settled
}

// A transfer's issue side is a request of the transfer in the journal: while
// it is in doubt the transfer is, and once the ERP accepted it a retry of
// the transfer leaves it out. An issue document in doubt on its own is not
// sent as a transfer's issue side either.
TEST_F(SyncTest, ATransfersIssueSideIsJournalledUnderTheTransfer) {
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
  NextRun();
  EXPECT_TRUE(outcomes_->InDoubt("bigparttransfer", "25").empty());
  const auto doubt = outcomes_->InDoubt("bigpartUse", "26");
  ASSERT_EQ(doubt.size(), 1U);
  EXPECT_EQ(doubt[0].bill.bill_type, "009");
  EXPECT_EQ(doubt[0].bill.numbers, "LY026");
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 26"), (std::vector<std::string>{"0"}));

  // Transfer 27 names issue 28, which is in doubt on its own (a kind 7 sync
  // that got no verdict): its issue side is left out.
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 25"),
            (std::vector<std::string>{"1"}));
  ASSERT_TRUE(outcomes_->BeforeRequest(BillOf("bigpartUse", "28", "009", {"LY028"})).ok());
  outcomes_->AfterRequest(BillOf("bigpartUse", "28", "009", {"LY028"}), erp::Delivery::kInDoubt,
                          false);
  hold_issue_side = false;
  const std::size_t before = BillCalls().size();
  out_.clear();
  ASSERT_TRUE(Sync(6, "27").err.ok());
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), before + 1);  // the transfer's receipt only
  EXPECT_EQ(calls.back().bill_type, "008");
  EXPECT_NE(out_.find("left out, the issue side bigpartUse 28 is in doubt\n"), std::string::npos)
      << out_;

  // A transfer whose issue side the ERP accepted and whose own outcome could
  // not be kept (as after a kill before its write-back): the retry sends
  // neither of its bills again.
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
  std::filesystem::create_directory(pending_->path());  // the pending file cannot be written
  const std::size_t sent = BillCalls().size();
  EXPECT_FALSE(Sync(6, "29").err.ok());
  EXPECT_TRUE(outcomes_->broken());
  EXPECT_EQ(BillCalls().size(), sent + 2);
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 30"), (std::vector<std::string>{"1"}));
  ASSERT_TRUE(schema_->Exec("DROP TRIGGER transfer_refuse").ok());
  std::filesystem::remove(pending_->path());
  NextRun();
  out_.clear();
  ASSERT_TRUE(Sync(6, "29").err.ok()) << out_;
  EXPECT_EQ(BillCalls().size(), sent + 2);  // both bills accepted before: nothing sent again
  EXPECT_NE(out_.find("left out, accepted by the ERP before: bigparttransfer 29 (bill type 009: "
                      "LY030)\n"),
            std::string::npos)
      << out_;
}

// The write-back refused and the pending file unwritable: the outcome cannot
// be kept anywhere, and the Outcomes say nothing more may be sent.
TEST_F(SyncTest, AnOutcomeThatCannotBeKeptBreaksTheOutcomes) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (8, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  std::filesystem::create_directory(pending_->path());  // the pending file cannot be written
  const SyncResult r = Sync(5, "8");
  EXPECT_FALSE(r.err.ok());
  ASSERT_TRUE(outcomes_->broken());
  EXPECT_NE(outcomes_->broken_reason().text().find(
                "the ERP accepted parts 8 but it could be neither written back"),
            std::string::npos)
      << outcomes_->broken_reason().text();
  // Nothing more is sent: the next request is refused before it leaves.
  EXPECT_FALSE(outcomes_->BeforeRequest(BillOf("parts", "9", "", {"M-9"})).ok());
  EXPECT_EQ(CountRequests(testsupport::kErpMaterialPath), 1);
  // The journal still holds the material: the next run reports it in doubt.
  std::filesystem::remove(pending_->path());
  NextRun();
  EXPECT_EQ(outcomes_->InDoubt("parts", "8").size(), 1U);
}

}  // namespace
}  // namespace synceas
