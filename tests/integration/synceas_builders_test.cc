// The builders end to end inside one process: each document kind read through
// its named statement in a real MariaDB schema, sent to the in-process ERP on
// 127.0.0.1, and its outcome written back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/sync_fixture.h"

namespace synceas {
namespace {

using testsupport::FakeErp;
using testsupport::RecordedRequest;
using SyncTest = testsupport::SyncFixture;

// Kind 5 is the material push. On success only issync changes: the message of an earlier failure
// stays in msg, so a filled msg does not by itself mean that the record is unsent.
TEST_F(SyncTest, MaterialAcceptedMarksTheRecordAndKeepsItsOldMessage) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, name, unit, msg) VALUES "
                         "(42, 'BRG-6204', 'Bearing 6204 & seal', 'pcs', 'old failure')")
                  .ok());
  const base::Error err = Sync(5, "42").err;
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 42"),
            (std::vector<std::string>{"1", "old failure"}));
  // The kind and the key are echoed once per run, and a successful run prints nothing further.
  EXPECT_EQ(out_, "++++++++++++++++ 5 42\n");
  ASSERT_EQ(CountRequests(testsupport::kErpMaterialPath), 1);
  const auto reqs = erp_->requests();
  // The push is the last request, since it needs the session id that a login has to supply first.
  EXPECT_NE(reqs.back().body.find(R"("materialName":"Bearing 6204 \u0026 seal")"),
            std::string::npos);
}

// Runs one material through each way a push can fail and checks that the same text reaches four
// places: the returned error, the msg column, standard output and the log. The record must stay at
// issync 0 each time.
TEST_F(SyncTest, MaterialFailuresAreWrittenIntoMsg) {
  struct Case {
    const char* name;
    // Sets up the failure after the record is inserted and before the sync. The two login cases
    // capture the fixture because they also have to replace the client.
    std::function<void(FakeErp&)> arrange;
    // It has to match the whole text, so the plain rows are exact, while the rows wrapped in ".*"
    // only require a piece of the answer body.
    std::string want_msg;  // a regular expression
  } cases[] = {
      // The ERP's own message.
      {"rejected",
       [](FakeErp& e) {
         e.SetAnswer(
             std::string(testsupport::kErpMaterialPath), 200,
             testsupport::SynMaterialAnswer(R"({"success":"0","message":"物料编码已存在"})"));
       },
       "物料编码已存在"},
      // A refusal without a message still leaves a text, so the record is resent.
      {"rejected without message",
       [](FakeErp& e) {
         // EASWebServicInsertParts itself returns this refusal with an empty text; the sync puts
         // the fixed sentence in its place before anything is written to msg.
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                     testsupport::SynMaterialAnswer(R"({"success":"0"})"));
       },
       "ERP reported a failure without a message"},
      // A verdict by number or boolean: zero and false refuse (they used to
      // leave the record marked as sent).
      {"number zero",
       [](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                     testsupport::SynMaterialAnswer(R"({"success":0,"message":"no"})"));
       },
       "no"},
      {"false without message",
       [](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                     testsupport::SynMaterialAnswer(R"({"success":false})"));
       },
       "ERP reported a failure without a message"},
      // An array, object or null is no verdict: the whole answer body.
      {"array",
       [](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                     testsupport::SynMaterialAnswer(R"({"success":["1"]})"));
       },
       ".*synMaterialReturn.*"},
      {"object",
       [](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                     testsupport::SynMaterialAnswer(R"({"success":{"a":"1"}})"));
       },
       ".*synMaterialReturn.*"},
      // No verdict at all: the whole answer body.
      {"fault",
       [](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 500,
                     testsupport::SoapFault("server busy"));
       },
       ".*<faultstring>server busy</faultstring>.*"},
      // The broker's failure text, "error: " included.
      {"login failed",
       [this](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpLoginPath), 200, "");
         // A broker keeps its session id once it has one, so a client that already logged in would
         // never see the failing answer. The new client has to log in again.
         StartClient(e.base_url());
       },
       "eas登录失败,sessionid:error: EOF"},
      // A direct login to EasUrlTem that yields no session id.
      {"direct login without id",
       [this](FakeErp& e) {
         // A fault decodes without an error but yields an empty session id. There is no failure
         // text to pass on, hence the fixed message expected below.
         e.SetAnswer(std::string(testsupport::kErpLoginPath), 500,
                     testsupport::SoapFault("bad user"));
         StartClient(e.base_url(), e.base_url());
       },
       "EASWebServiceLogin faild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh record 7 with msg 'old', so a text left by the case before
    // cannot pass for this one's.
    ASSERT_TRUE(schema_
                    ->Exec("DELETE FROM parts; INSERT INTO parts (id, partCode, name, unit, "
                           "msg) VALUES (7, 'SEAL-01', 'Seal', 'pcs', 'old')")
                    .ok());
    c.arrange(*erp_);
    const base::Error err = Sync(5, "7").err;
    ASSERT_FALSE(err.ok());
    EXPECT_TRUE(std::regex_match(err.text(), std::regex(c.want_msg))) << err.text();
    const auto row = Row("SELECT issync, msg FROM parts WHERE id = 7");
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], "0");
    // The old message is replaced, not extended, by exactly the text the caller gets.
    EXPECT_EQ(row[1], err.text());
    EXPECT_NE(out_.find("EASBillSync err " + err.text() + "\n"), std::string::npos) << out_;
    EXPECT_NE(LogText().find("INFO EASBillSync err " + err.text() + "\n"), std::string::npos);
    // Reset what the case changed.
    erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                    testsupport::LoginAnswer("SESSION-0001"));
    // Without this the client that logs in directly, or one whose login failed, would carry over
    // into the next case.
    StartClient(erp_->base_url());
    AcceptMaterials();
  }
}

// A named statement that is absent from apisql is reported like a query that found no rows: the
// record itself exists, yet the error says the query result is empty, and that text goes into msg.
TEST_F(SyncTest, MissingStatementGivesEmptyResult) {
  ASSERT_TRUE(schema_
                  ->Exec("DELETE FROM apisql WHERE sqlname = 'syncEASParts';"
                         "INSERT INTO parts (id, unit, msg) VALUES (9, 'pcs', 'old')")
                  .ok());
  const base::Error err = Sync(5, "9").err;
  EXPECT_EQ(err.text(), "查询结果为空");
  EXPECT_EQ(Row("SELECT msg FROM parts WHERE id = 9"), (std::vector<std::string>{"查询结果为空"}));
  EXPECT_NE(LogText().find("ERROR CheckEASWebServiceParts select len is 0 0\n"), std::string::npos);
  // No request at all, so not even a login is made before the record has been read.
  EXPECT_EQ(erp_->requests().size(), 0u);
}

// The third argument is the status. With "0" the record is marked as synchronised although the ERP
// never hears of it; the call counts as a success.
TEST_F(SyncTest, StatusOtherThanOneMarksWithoutSending) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO parts (id, unit, msg) VALUES (3, 'pcs', 'old')").ok());
  ASSERT_TRUE(Sync(5, "3", "0").err.ok());
  EXPECT_EQ(Row("SELECT issync FROM parts WHERE id = 3"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(erp_->requests().size(), 0u);
}

// Kind 8 has no builder. Unlike the other failures here, the error is returned without being
// written back, because no table belongs to the kind. The row with the matching id in bigpartlaid
// is there to show that it stays untouched.
TEST_F(SyncTest, UnknownKindTouchesNothing) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartlaid (id) VALUES (8)").ok());
  const base::Error err = Sync(8, "8").err;
  EXPECT_EQ(err.text(), "未知处理类型");
  EXPECT_EQ(out_, "++++++++++++++++ 8 8\n");
  // Row renders an SQL NULL as the text "NULL", so this means msg was never written.
  EXPECT_EQ(Row("SELECT issync, msg FROM bigpartlaid WHERE id = 8"),
            (std::vector<std::string>{"0", "NULL"}));
  EXPECT_EQ(erp_->requests().size(), 0u);
}

// An issue, kind 2, may take two bill calls: first the receipts for its zero-stock lines as type
// 006, then the issue bill as type 100. The two tests on refused bills below show what happens
// when either call fails.
TEST_F(SyncTest, IssueSendsZeroStockReceiptsFirstThenTheIssueBill) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (11)").ok());
  InsertIssue("11", "LY001");
  const base::Error err = Sync(2, "11").err;
  ASSERT_TRUE(err.ok()) << err.text();
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].bill_type, "006");
  // Three runs: A (M1, M2), B (M4), A (M5); the stocked M3 is left out.
  const std::regex numbers(
      R"(.*"number":"LY001-RK".*"number":"LY001-RK-1".*"number":"LY001-RK-2".*)");
  EXPECT_TRUE(std::regex_match(calls[0].json, numbers)) << calls[0].json;
  EXPECT_EQ(calls[0].json.find("M3"), std::string::npos);
  EXPECT_EQ(calls[1].bill_type, "100");
  // rfind with position 0 is a starts-with test. The issue bill keeps the document's own number
  // and, unlike the receipts, includes the stocked M3.
  EXPECT_EQ(calls[1].json.rfind(R"({"head":{"billNumber":"LY001")", 0), 0u) << calls[1].json;
  EXPECT_NE(calls[1].json.find("M3"), std::string::npos);
  // Both bills travel under one session id.
  EXPECT_EQ(CountRequests(testsupport::kErpLoginPath), 1);
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 11"), (std::vector<std::string>{"1"}));
}

// Sends one receipt, kind 1, per verdict. For bills the accepting value is the text "0" in status,
// the reverse of the material push, where "0" in success is a rejection.
TEST_F(SyncTest, BillVerdictsReachMsg) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // msg afterwards; empty for success
  } cases[] = {
      {"accepted", 200, testsupport::ImportBillAnswer(R"({"status":"0"})"), ""},
      // Only the first message of the first bill error is kept.
      {"rejected", 200,
       testsupport::ImportBillAnswer(
           R"({"status":"1","billErrors":[{"errorMsgs":["E1","E2"]},{"errorMsgs":["E3"]}]})"),
       "E1"},
      // A number 0 is not the text "0".
      {"number zero", 200, testsupport::ImportBillAnswer(R"({"status":0})"), R"({"status":0})"},
      // A fault carries no verdict: a failure, not an import.
      {"fault", 500, testsupport::SoapFault("no bill"), testsupport::SoapFault("no bill")},
  };
  int doc = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case, 21 to 24, so that no row has to be reset and none can show an
    // earlier case's outcome.
    ++doc;
    const std::string key = std::to_string(doc);
    // The line is not marked as zero stock on purpose: a receipt drops such lines, and with no
    // other line nothing would be sent and there would be no verdict to judge.
    ASSERT_TRUE(schema_
                    ->Exec("INSERT INTO bigpartlaid (id) VALUES (" + key +
                           "); INSERT INTO laid_lines (doc, seq, BillNumber, Material, "
                           "isZeroStock) VALUES ('" +
                           key + "', 1, 'RK-" + key + "', 'M1', '0')")
                    .ok());
    erp_->SetAnswer(std::string(testsupport::kErpBillPath), c.status, c.body);
    const base::Error err = Sync(1, key).err;
    const auto row = Row("SELECT issync, msg FROM bigpartlaid WHERE id = " + key);
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
      // msg is still NULL, so an accepted bill writes no message of its own.
      EXPECT_EQ(row, (std::vector<std::string>{"1", "NULL"}));
    } else {
      EXPECT_EQ(err.text(), c.want);
      EXPECT_EQ(row, (std::vector<std::string>{"0", c.want}));
    }
  }
}

// The receipts have already been accepted when the issue bill is refused. The document as a whole
// then counts as failed: it stays at issync 0 with the issue bill's message, and nothing in the
// record tells that the first call went through.
TEST_F(SyncTest, ReceiptsAcceptedThenIssueRefused) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (12)").ok());
  InsertIssue("12", "LY002");
  erp_->SetHandler(std::string(testsupport::kErpBillPath), [](const RecordedRequest& r) {
    // Both bills go to the same path, so the handler has to tell them apart by the billType
    // element in the request: 100 is the issue bill, anything else is accepted.
    const bool issue = testsupport::ElementText(r.body, "billType") == "100";
    return testsupport::ErpAnswer{
        200, testsupport::ImportBillAnswer(
                 issue ? R"({"status":"1","billErrors":[{"errorMsgs":["库存不足"]}]})"
                       : R"({"status":"0"})")};
  });
  const base::Error err = Sync(2, "12").err;
  EXPECT_EQ(err.text(), "库存不足");
  EXPECT_EQ(BillCalls().size(), 2u);
  EXPECT_EQ(Row("SELECT issync, msg FROM bigpartUse WHERE id = 12"),
            (std::vector<std::string>{"0", "库存不足"}));
}

// For bills the login failure is reported as a fixed text, without the broker's "error: EOF" that
// a material's message includes.
TEST_F(SyncTest, BrokerFailureGivesLoginFailedWithoutSending) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (13)").ok());
  InsertIssue("13", "LY003");
  erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200, "");
  // The login answer alone would not be enough: the client must be new, so that its broker holds
  // no session id and has to ask for one.
  StartClient(erp_->base_url());
  EXPECT_EQ(Sync(2, "13").err.text(), "eas登录失败");
  EXPECT_TRUE(BillCalls().empty());
  EXPECT_EQ(Row("SELECT msg FROM bigpartUse WHERE id = 13"),
            (std::vector<std::string>{"eas登录失败"}));
}

// A receipt leaves out its zero-stock lines. When none remain there is nothing to send, so the
// document is marked as synchronised without a login or a bill call.
TEST_F(SyncTest, ReceiptOfOnlyZeroStockLinesIsMarkedWithoutSending) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartlaid (id) VALUES (14);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, isZeroStock) "
                         "VALUES ('14', 1, 'RK-14', 'M1', '1'), ('14', 2, 'RK-14', 'M2', '1')")
                  .ok());
  ASSERT_TRUE(Sync(1, "14").err.ok());
  EXPECT_TRUE(erp_->requests().empty());
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 14"), (std::vector<std::string>{"1"}));
}

// Once the transfer bill, type 008, is accepted, the issue document named by the line's useCode
// follows as type 009, and each document is marked in its own table.
TEST_F(SyncTest, AcceptedTransferStartsItsTransferIssue) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigparttransfer (id) VALUES (15);"
                         "INSERT INTO bigpartUse (id) VALUES (16);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                         "VALUES ('15', 1, 'DB-15', 'M1', '16')")
                  .ok());
  InsertIssue("16", "LY016");
  ASSERT_TRUE(Sync(6, "15").err.ok());
  const auto calls = BillCalls();
  // InsertIssue also adds zero-stock lines, for which a plain issue would send receipts first. A
  // transfer issue sends none, so there are exactly two calls.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].bill_type, "008");
  EXPECT_EQ(calls[1].bill_type, "009");
  EXPECT_NE(calls[1].json.find(R"("storeType":{"number":"G"})"), std::string::npos);
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 15"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 16"), (std::vector<std::string>{"1"}));
}

// Kind 7 sends the transfer issue by itself, with the issue document's own key and no transfer
// before it. As in the chained case, a single 009 bill goes out and the row in bigpartUse is
// marked.
TEST_F(SyncTest, TransferIssueMarksItsDocument) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (17)").ok());
  InsertIssue("17", "LY017");
  ASSERT_TRUE(Sync(7, "17").err.ok());
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bill_type, "009");
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 17"), (std::vector<std::string>{"1"}));
}

// For kind 3 the caller passes the number of an issue form, which is first turned into the key of
// a return. Among the returns of form F1, 31 is already synchronised and 33 is inserted before 32,
// so taking 32 proves that the choice goes by the smallest id and not by the order of insertion.
TEST_F(SyncTest, ReturnByIssueFormPicksTheSmallestUnsynchronisedReturn) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartquit (id, useForm, issync) VALUES "
                         "(31, 'F1', 1), (33, 'F1', 0), (32, 'F1', 0)")
                  .ok());
  InsertIssue("32", "TH032");
  InsertIssue("33", "TH033");
  ASSERT_TRUE(Sync(3, "F1").err.ok());
  const auto calls = BillCalls();
  ASSERT_FALSE(calls.empty());
  // Only the last call is examined, because receipts for zero-stock lines may go ahead of the
  // return's own bill.
  EXPECT_NE(calls.back().json.find("TH032"), std::string::npos);
  // Return 31 was marked from the start, so it is kept out of the result.
  EXPECT_EQ(Row("SELECT id FROM bigpartquit WHERE issync = 1 AND id > 31"),
            (std::vector<std::string>{"32"}));

  // No unsynchronised return for the form: the caller's key goes on unchanged.
  erp_->Clear();
  // The answers are set up again after Clear, which also empties the record of requests so that
  // BillCalls covers just the second half.
  AcceptBills();
  erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                  testsupport::LoginAnswer("SESSION-0001"));
  // This return belongs to form F2, while the sync below asks for F9. No return matches, so F9
  // itself is used as the document key and its lines are found under that key.
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartquit (id, useForm) VALUES (40, 'F2')").ok());
  InsertIssue("F9", "TH-F9");
  ASSERT_TRUE(Sync(3, "F9").err.ok());
  ASSERT_FALSE(BillCalls().empty());
  EXPECT_NE(BillCalls().back().json.find("TH-F9"), std::string::npos);
}

// A refund, kind 4, takes its lines from laid_lines and goes out as bill type 006, just like a
// receipt, and differs in the table it is written back to. Both tables hold an id 50, so a write
// to the wrong one would show.
TEST_F(SyncTest, RefundWritesBackToItsOwnTable) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigPartRefund (id) VALUES (50);"
                         "INSERT INTO bigpartlaid (id) VALUES (50);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material) "
                         "VALUES ('50', 1, 'TK-50', 'M1')")
                  .ok());
  ASSERT_TRUE(Sync(4, "50").err.ok());  // an integer key works for bills
  EXPECT_EQ(Row("SELECT issync FROM bigPartRefund WHERE id = 50"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 50"), (std::vector<std::string>{"0"}));
  ASSERT_EQ(BillCalls().size(), 1u);
  EXPECT_EQ(BillCalls()[0].bill_type, "006");
}

// The counterpart of the refused issue bill: here the first call fails, and the issue bill must
// not follow.
TEST_F(SyncTest, RefusedZeroStockReceiptsKeepTheIssueBillBack) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (18)").ok());
  InsertIssue("18", "LY018");
  // The refusal applies to both bill types, so the count of one call below shows that the issue
  // bill was held back, not merely refused as well.
  erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                  testsupport::ImportBillAnswer(
                      R"({"status":"1","billErrors":[{"errorMsgs":["供应商未审核"]}]})"));
  EXPECT_EQ(Sync(2, "18").err.text(), "供应商未审核");
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 1u);  // the receipts only
  EXPECT_EQ(calls[0].bill_type, "006");
  EXPECT_NE(LogText().find("ERROR EASWebServicInsertPartsuselaid 供应商未审核\n"), std::string::npos);
}

// Kind 10 takes the return's own id, where kind 3 takes the issue form. The form here is F6 and
// the key 60, so the two cannot be confused. The bill has type 100, the same as an issue.
TEST_F(SyncTest, ReturnByItsOwnKeyUsesTheReturnStatement) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartquit (id, useForm) VALUES (60, 'F6')").ok());
  InsertIssue("60", "TH060");
  ASSERT_TRUE(Sync(10, "60").err.ok());
  ASSERT_FALSE(BillCalls().empty());
  EXPECT_EQ(BillCalls().back().bill_type, "100");
  EXPECT_EQ(Row("SELECT issync FROM bigpartquit WHERE id = 60"), (std::vector<std::string>{"1"}));
}

// The follow-up issue finds no lines. That is logged as an error but not passed on: the transfer
// has already been accepted, so it is marked and the run succeeds after a single bill call.
TEST_F(SyncTest, TransferWhoseIssueSelectsNothingStillSucceeds) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigparttransfer (id) VALUES (19);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                         "VALUES ('19', 1, 'DB-19', 'M1', '')")
                  .ok());
  ASSERT_TRUE(Sync(6, "19").err.ok());
  EXPECT_EQ(BillCalls().size(), 1u);
  EXPECT_NE(LogText().find("ERROR BigpartUse select len is 0 0\n"), std::string::npos);
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 19"),
            (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace synceas
