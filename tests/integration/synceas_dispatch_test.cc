// The sync dispatcher end to end inside one process: named statements in a
// real MariaDB schema, the in-process ERP on 127.0.0.1, the write-back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "db/engine.h"
#include "erp/login.h"
#include "logging/log_file.h"
#include "synceas/dispatcher.h"
#include "synceas/material_sync.h"
#include "synceas/msg_fitter.h"
#include "synceas/pending.h"
#include "synceas/pending_write_backs.h"
#include "synceas/read_ahead.h"
#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace synceas {
namespace {

using testsupport::FakeErp;
using testsupport::RecordedRequest;

// Runs the sync dispatcher against a schema made for each test and a fake ERP, then checks the
// same outcome from several sides: the issync and msg columns, the requests the ERP recorded, the
// console text and the log. The fixture builds these parts in SetUp; a test fills the tables,
// changes the ERP's answers if needed, and calls Sync, which passes the shared engine, client and
// sink to EASBillSync. The statements in apisql are the SELECTs found by name, so a document
// exists for the dispatcher when its rows in use_lines or laid_lines carry the key as doc. Some
// tests drive ReadAhead and ApplyPending directly instead.
constexpr const char* kSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  specification VARCHAR(200), unit VARCHAR(20), category VARCHAR(64), category2 VARCHAR(64),
  msg TEXT, statue BIGINT DEFAULT 1, issync BIGINT DEFAULT 0);
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
CREATE TABLE bigpartlaid (id BIGINT PRIMARY KEY, issync INT DEFAULT 0, msg TEXT);
CREATE TABLE bigpartUse (id BIGINT PRIMARY KEY, issync INT DEFAULT 0, msg TEXT);
CREATE TABLE bigpartquit (id BIGINT PRIMARY KEY, useForm VARCHAR(32), issync INT DEFAULT 0,
  msg TEXT);
CREATE TABLE bigPartRefund (id BIGINT PRIMARY KEY, issync INT DEFAULT 0, msg TEXT);
CREATE TABLE bigparttransfer (id BIGINT PRIMARY KEY, issync INT DEFAULT 0, msg TEXT);
CREATE TABLE use_lines (doc VARCHAR(32), seq INT, BillNumber VARCHAR(32), BizDate VARCHAR(32),
  BizDate1 VARCHAR(32), BizTypeNumber VARCHAR(32), TransactionType VARCHAR(32),
  Department VARCHAR(32), SupplyStorageOrg VARCHAR(32), StorageOrg VARCHAR(32),
  Remark VARCHAR(64), Creator VARCHAR(32), Amount VARCHAR(32), EntryRemark VARCHAR(64),
  Lot VARCHAR(32), MaterielNumber VARCHAR(32), MeteredUnit VARCHAR(32), Picker VARCHAR(32),
  WareHouse VARCHAR(32), Location VARCHAR(32), isZeroStock VARCHAR(4),
  BalanceSupplier VARCHAR(32), SumPrice VARCHAR(32), Price VARCHAR(32),
  ContractNumber VARCHAR(32), PaymentType VARCHAR(32), Description VARCHAR(64));
CREATE TABLE laid_lines (doc VARCHAR(32), seq INT, BillNumber VARCHAR(32),
  TransactionType VARCHAR(32), BizDate VARCHAR(32), BizType VARCHAR(32), Currency VARCHAR(32),
  PaymentType VARCHAR(32), StorageOrgUnit VARCHAR(32), BalanceSupplier VARCHAR(32),
  Description VARCHAR(64), Creator VARCHAR(32), isZeroStock VARCHAR(4), Amount VARCHAR(32),
  Qty VARCHAR(32), Material VARCHAR(32), Price VARCHAR(32), Unit VARCHAR(32),
  Warehouse VARCHAR(32), useCode VARCHAR(32));
INSERT INTO apisql VALUES
  ('syncEASParts', 'SELECT partCode AS materialNumber, name AS materialName, category AS materialGroup, specification AS model, unit AS baseUnit, category2 AS kaClass FROM parts WHERE id = ?', ''),
  ('syncEASPpartuse', 'SELECT doc AS id, use_lines.* FROM use_lines WHERE doc = ? ORDER BY seq', ''),
  ('syncEASPpartquit', 'SELECT doc AS id, use_lines.* FROM use_lines WHERE doc = ? ORDER BY seq', ''),
  ('syncEASPpartlaid', 'SELECT doc AS id, laid_lines.* FROM laid_lines WHERE doc = ? ORDER BY seq', ''),
  ('syncEASPPartRefund', 'SELECT doc AS id, laid_lines.* FROM laid_lines WHERE doc = ? ORDER BY seq', '')
)SQL";

// What one bill import carried.
struct BillCall {
  // Both fields are cut out of the SOAP request body by BillCalls, so they hold what went over the
  // wire and not what a builder returned.
  std::string bill_type;
  std::string json;
};

// gtest makes a new fixture object for each test, so rows, recorded requests, console text and ERP
// session do not carry over from one test to the next. The journal and the msg fitter stay null
// unless a test asks for them, and Sync then passes null pointers to the dispatcher.
class DispatchTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, which is why tests use schema_, engine_
  // and client_ without checking them. Each result is tested for ok before it is moved from.
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("dispatch", kSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    auto engine = db::SQLInit("mysql", schema_->Dsn(), 1000, 10, false, sink_);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(*engine);
    config::App log_settings;
    log_settings.RuntimeRootPath = "runtime/";
    log_settings.LogSavePath = "logs/";
    log_settings.LogSaveName = "log";
    log_settings.LogFileExt = "log";
    log_settings.TimeFormat = "20060102";
    // The log goes into this test's own temporary directory. LogText reads it back from there, so
    // logging has to be started before the first Sync.
    const base::Error log_err =
        logging::Start(log_settings, log_dir_.path(), std::chrono::hours(24));
    ASSERT_TRUE(log_err.ok()) << log_err.text();
    erp_ = std::make_unique<FakeErp>();
    erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                    testsupport::LoginAnswer("SESSION-0001"));
    AcceptMaterials();
    AcceptBills();
    // This comes after the ERP is up because the client needs its address. Creating the client
    // sends nothing by itself: several tests expect zero recorded requests after a Sync that has
    // nothing to send.
    StartClient(erp_->base_url());
  }
  // TearDown runs before the members are destroyed, so logging has stopped by the time log_dir_
  // goes away. The next test's SetUp then starts it again on a new directory.
  void TearDown() override { logging::Stop(); }

  // A new ERP client with its broker for `url`; materials go to `url_tem`
  // when it is set.
  void StartClient(const std::string& url, const std::string& url_tem = "") {
    // Replaces the client and with it the ERP session. One client reuses its session (the issue
    // test counts one login for two bills), so a test that changes the login answer has to call
    // this afterwards for the change to be seen.
    erp::ClientSettings settings;
    settings.EasUrlTem = url_tem;
    client_ = erp::InitWebS("alice", "s3cret&pw", url, settings, sink_);
  }

  void AcceptMaterials() {
    // Materials and bills report success in opposite ways: a material is accepted by success "1",
    // a bill by status "0". Both verdicts are JSON text here, and the type matters, as the failure
    // tables below show.
    erp_->SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                    testsupport::SynMaterialAnswer(R"({"success":"1","message":"ok"})"));
  }
  void AcceptBills() {
    // Answers every bill import alike, whatever its bill type. A test that needs the receipts
    // accepted and the issue refused has to install a handler instead.
    erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                    testsupport::ImportBillAnswer(R"({"status":"0"})"));
  }

  // Runs the dispatcher, keeping what it printed on standard output.
  base::Error Sync(int kind, const db::Arg& key, const std::string& statue = "1") {
    // The sink keeps collecting over the whole test, so the length before the call marks where
    // this call's output begins. out_ therefore holds the text of the latest Sync only, and a loop
    // over cases cannot match an earlier case's output. The default statue "1" is the value that
    // sends; the test with "0" gets a mark and no request.
    const std::size_t before = sink_.Text(base::Sink::kOut).size();
    base::Error err = EASBillSync(Context{*engine_, *client_, sink_, pending_.get(), fitter_.get()},
                                  kind, key, statue);
    out_ = sink_.Text(base::Sink::kOut).substr(before);
    return err;
  }

  // Gives the first row with each column as text: the number 1 comes back as "1" and an SQL NULL
  // as "NULL". A failed query is recorded as a test failure and, like a query without rows, yields
  // an empty vector, so check the size before indexing.
  std::vector<std::string> Row(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    if (!rows.ok() || rows->empty()) return {};
    return rows->front();
  }

  // The ERP records logins and materials along with the bills, so the path is filtered first. The
  // order of the requests is kept, and the tests rely on it to tell receipts from the issue bill
  // that follows them.
  std::vector<BillCall> BillCalls() const {
    std::vector<BillCall> calls;
    for (const RecordedRequest& r : erp_->requests()) {
      if (r.path != testsupport::kErpBillPath) continue;
      calls.push_back({testsupport::ElementText(r.body, "billType"),
                       testsupport::ElementText(r.body, "billDataJSON")});
    }
    return calls;
  }
  // Compares the whole path, and counts since SetUp or the last Clear on the ERP, not since the
  // last Sync.
  int CountRequests(std::string_view path) const {
    int n = 0;
    for (const RecordedRequest& r : erp_->requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  // Unlike out_, this is the log of the whole test so far. In a loop, a text written by an earlier
  // case is still found, so a search is conclusive only for a text that no earlier case logged.
  std::string LogText() const { return testsupport::ReadFile(logging::CurrentFilePath()); }

  // Journals and fits when a test sets them.
  void KeepPendingIn(const std::string& dir) { pending_ = std::make_unique<PendingFile>(dir); }
  // Both tests that use this alter the msg column first and make the fitter afterwards, so it
  // works with the column as altered.
  void FitMsg() { fitter_ = std::make_unique<MsgFitter>(*engine_); }

  // Members are destroyed in reverse order of declaration, and the order here depends on that. The
  // fitter goes before the engine it was given, the engine and client go before the sink they were
  // given, and the schema, the ERP and the log directory outlast them all. Keep a new member below
  // whatever it refers to.
  testsupport::TempDir log_dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<FakeErp> erp_;
  base::Sink sink_;
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<erp::Client> client_;
  std::unique_ptr<PendingFile> pending_;
  std::unique_ptr<MsgFitter> fitter_;
  std::string out_;
};

// ---- kind 5: spare-part master records ----

TEST_F(DispatchTest, MaterialAcceptedMarksTheRecordAndKeepsItsOldMessage) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, name, unit, msg) VALUES "
                         "(42, 'BRG-6204', 'Bearing 6204 & seal', 'pcs', 'old failure')")
                  .ok());
  // The key is text here, as opposed to the int64_t keys of the batch; the write-back finds row 42
  // all the same.
  const base::Error err = Sync(5, db::Arg(std::string("42")));
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 42"),
            (std::vector<std::string>{"1", "old failure"}));
  EXPECT_EQ(out_, "++++++++++++++++ 5 42\n");
  ASSERT_EQ(CountRequests(testsupport::kErpMaterialPath), 1);
  const auto reqs = erp_->requests();
  EXPECT_NE(reqs.back().body.find(R"("materialName":"Bearing 6204 \u0026 seal")"),
            std::string::npos);
}

// Each case arranges one way to fail and expects the same reaction to it: one text that reaches
// the returned error, msg, the console and the log, with issync left at 0. What differs is where
// the text comes from: the ERP's message, a fixed text when the message is absent, the raw answer
// body when there is no usable verdict, or the login error.
TEST_F(DispatchTest, MaterialFailuresAreWrittenIntoMsg) {
  struct Case {
    const char* name;
    // Runs after the default answers are in place, so a case states only what differs. The two
    // login cases capture the fixture because they must also renew the client.
    std::function<void(FakeErp&)> arrange;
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
         // The fault comes with HTTP 500, and the text kept is the answer's body, not the status
         // code.
         e.SetAnswer(std::string(testsupport::kErpMaterialPath), 500,
                     testsupport::SoapFault("server busy"));
       },
       ".*<faultstring>server busy</faultstring>.*"},
      // The broker's failure text, "error: " included.
      {"login failed",
       [this](FakeErp& e) {
         // An empty body with status 200 makes the login fail while the transport works. Its
         // cause, "error: EOF", is appended to the login text that ends up in msg.
         e.SetAnswer(std::string(testsupport::kErpLoginPath), 200, "");
         StartClient(e.base_url());
       },
       "eas登录失败,sessionid:error: EOF"},
      // A direct login to EasUrlTem that yields no session id.
      {"direct login without id",
       [this](FakeErp& e) {
         e.SetAnswer(std::string(testsupport::kErpLoginPath), 500,
                     testsupport::SoapFault("bad user"));
         // The second argument sets EasUrlTem, which sends materials by the direct login. This
         // path reports a fixed text: the "bad user" of the fault does not appear in msg, unlike
         // the broker case above, which keeps the cause.
         StartClient(e.base_url(), e.base_url());
       },
       "EASWebServiceLogin faild"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same unsent row with msg 'old'. Without the DELETE the second
    // case would collide on primary key 7, and a msg left by the case before could pass for the
    // new one.
    ASSERT_TRUE(schema_
                    ->Exec("DELETE FROM parts; INSERT INTO parts (id, partCode, name, unit, "
                           "msg) VALUES (7, 'SEAL-01', 'Seal', 'pcs', 'old')")
                    .ok());
    c.arrange(*erp_);
    const base::Error err = Sync(5, db::Arg(std::string("7")));
    ASSERT_FALSE(err.ok());
    // regex_match must cover the entire text, so a plain want_msg means equality and the ".*" on
    // both sides stands for "contains". In this grammar the dot does not match a line break, so a
    // body with line breaks would fail the ".*" cases.
    EXPECT_TRUE(std::regex_match(err.text(), std::regex(c.want_msg))) << err.text();
    const auto row = Row("SELECT issync, msg FROM parts WHERE id = 7");
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], "0");
    EXPECT_EQ(row[1], err.text());
    EXPECT_NE(out_.find("EASBillSync err " + err.text() + "\n"), std::string::npos) << out_;
    EXPECT_NE(LogText().find("[EASBillSync err " + err.text() + "]"), std::string::npos);
    // Reset what the case changed.
    erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                    testsupport::LoginAnswer("SESSION-0001"));
    // The login answer has to be restored before the client is made anew. Otherwise a case after
    // "login failed" could go on with that case's client and fail for the wrong reason.
    StartClient(erp_->base_url());
    AcceptMaterials();
  }
}

TEST_F(DispatchTest, MissingStatementGivesEmptyResult) {
  ASSERT_TRUE(schema_
                  ->Exec("DELETE FROM apisql WHERE sqlname = 'syncEASParts';"
                         "INSERT INTO parts (id, unit, msg) VALUES (9, 'pcs', 'old')")
                  .ok());
  // With its statement gone from apisql, the record ends like one whose SELECT found no row: same
  // text, returned and written over 'old'. The rows are read before the ERP is contacted, hence no
  // request at all, not even a login.
  const base::Error err = Sync(5, db::Arg(std::string("9")));
  EXPECT_EQ(err.text(), "查询结果为空");
  EXPECT_EQ(Row("SELECT msg FROM parts WHERE id = 9"), (std::vector<std::string>{"查询结果为空"}));
  EXPECT_NE(LogText().find("[CheckEASWebServiceParts select len is 0 0]"), std::string::npos);
  EXPECT_EQ(erp_->requests().size(), 0u);
}

// What the batch reads ahead is taken only by the record it was read for,
// only while fresh, and only when the read found a row; a failed read logs
// nothing, as the record's own turn reads again and reports.
TEST_F(DispatchTest, ReadAheadGivesItsRowsOnlyToTheirOwnFreshRecord) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, name, unit, msg) VALUES "
                         "(1, 'BRG-1', 'Bearing', 'pcs', 'e'), (2, 'BRG-2', 'Belt', 'pcs', 'e')")
                  .ok());
  // The keys are typed, and the comparison in Take respects the type. The integer 1 and the text
  // "1" would select the same row on the server, yet the case "the key as text" gets nothing, so
  // whoever plans and whoever takes must pass the same kind of db::Arg.
  const db::Arg one(int64_t{1});
  const db::Arg two(int64_t{2});
  struct Case {
    const char* name;
    std::string_view plan_sqlname;  // "" for no plan
    db::Arg plan_key;
    std::string_view take_sqlname;
    db::Arg take_key;
    std::chrono::milliseconds max_age;
    bool taken;
  } cases[] = {
      {"its own record", kMaterialStatement, one, kMaterialStatement, one, kReadAheadMaxAge, true},
      {"another key", kMaterialStatement, one, kMaterialStatement, two, kReadAheadMaxAge, false},
      {"the key as text", kMaterialStatement, one, kMaterialStatement, db::Arg(std::string("1")),
       kReadAheadMaxAge, false},
      {"another statement", kMaterialStatement, one, "syncEASPpartuse", one, kReadAheadMaxAge,
       false},
      {"too old", kMaterialStatement, one, kMaterialStatement, one, std::chrono::milliseconds(0),
       false},
      {"no row found", kMaterialStatement, db::Arg(int64_t{99}), kMaterialStatement,
       db::Arg(int64_t{99}), kReadAheadMaxAge, false},
      {"statement not in apisql", "noSuchStatement", one, "noSuchStatement", one, kReadAheadMaxAge,
       false},
      {"nothing planned", "", one, kMaterialStatement, one, kReadAheadMaxAge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAhead ahead(*engine_, c.max_age);
    // Without a plan, Read is still called: it must cope with having nothing to do and leave
    // nothing to take.
    if (!c.plan_sqlname.empty()) ahead.Plan(c.plan_sqlname, c.plan_key);
    ahead.Read();
    // Changed after the read: what is taken is what was read.
    ASSERT_TRUE(schema_->Exec("UPDATE parts SET name = 'Renamed' WHERE id = 1").ok());
    // With a maximum age of zero, a Take in the same instant might still count as fresh. Two
    // milliseconds make the rows older than the limit beyond doubt.
    if (c.max_age.count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::optional<db::RowSet> rows = ahead.Take(c.take_sqlname, c.take_key);
    // This has to be a fatal check, since the lines below dereference rows when the case expects
    // them.
    ASSERT_EQ(rows.has_value(), c.taken);
    if (c.taken) {
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->front().Get("materialName"), "Bearing");
    }
    // Taken or not, it is gone.
    EXPECT_FALSE(ahead.Take(kMaterialStatement, one).has_value());
    // Puts the name back for the next case, whose read has to start from "Bearing" if its rows are
    // to be told from the renamed ones.
    ASSERT_TRUE(schema_->Exec("UPDATE parts SET name = 'Bearing' WHERE id = 1").ok());
  }
  EXPECT_EQ(LogText().find("RunNamed"), std::string::npos) << LogText();
}

// A plan is read once, and what was read stays while the next one is
// planned or the plan is forgotten: the batch plans the next record (or, at
// the last one, forgets the plan) before the current one takes its document.
TEST_F(DispatchTest, ReadAheadKeepsWhatItReadWhileTheNextIsPlanned) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, partCode, name, unit, msg) VALUES "
                         "(1, 'BRG-1', 'Bearing', 'pcs', 'e'), (2, 'BRG-2', 'Belt', 'pcs', 'e')")
                  .ok());
  ReadAhead ahead(*engine_);
  ahead.Plan(kMaterialStatement, db::Arg(int64_t{1}));
  ahead.Read();
  // Planning record 2 must not discard the rows of record 1, which are taken on the next line.
  // Nothing has been read for record 2 yet; that happens at the following Read.
  ahead.Plan(kMaterialStatement, db::Arg(int64_t{2}));
  const auto first = ahead.Take(kMaterialStatement, db::Arg(int64_t{1}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->front().Get("materialName"), "Bearing");
  ahead.Read();
  // The rename exposes a second query: record 2 was read as "Belt", so if the next Read went to
  // the database again, the final check would see "Renamed".
  ASSERT_TRUE(schema_->Exec("UPDATE parts SET name = 'Renamed' WHERE id = 2").ok());
  ahead.Read();        // the plan was used up: nothing is read again
  ahead.ForgetPlan();  // at the last record: what was read stays
  const auto second = ahead.Take(kMaterialStatement, db::Arg(int64_t{2}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->front().Get("materialName"), "Belt");
}

TEST_F(DispatchTest, StatusOtherThanOneMarksWithoutSending) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO parts (id, unit, msg) VALUES (3, 'pcs', 'old')").ok());
  // The status that counts is the argument, not the column: the row has the default statue 1, but
  // "0" is passed and so nothing is sent. The record is marked all the same and will not count as
  // waiting.
  ASSERT_TRUE(Sync(5, db::Arg(std::string("3")), "0").ok());
  EXPECT_EQ(Row("SELECT issync FROM parts WHERE id = 3"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(erp_->requests().size(), 0u);
}

TEST_F(DispatchTest, UnknownKindTouchesNothing) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartlaid (id) VALUES (8)").ok());
  // The banner is printed before the kind is judged, so it appears even here. The failure itself
  // is returned but written nowhere: the row with the same id in bigpartlaid keeps issync 0 and a
  // NULL msg.
  const base::Error err = Sync(8, db::Arg(std::string("8")));
  EXPECT_EQ(err.text(), "未知处理类型");
  EXPECT_EQ(out_, "++++++++++++++++ 8 8\n");
  EXPECT_EQ(Row("SELECT issync, msg FROM bigpartlaid WHERE id = 8"),
            (std::vector<std::string>{"0", "NULL"}));
  EXPECT_EQ(erp_->requests().size(), 0u);
}

TEST_F(DispatchTest, FailedWriteBackIsReportedRolledBackAndKeptPending) {
  // The ERP accepts the material, but the table refuses the update.
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (5, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  // The ERP has already accepted the material, so the lost mark is the only thing missing. It goes
  // into the journal to be applied later, as sending the record once more would repeat an accepted
  // import.
  testsupport::TempDir runtime;
  KeepPendingIn(runtime.path());
  const base::Error err = Sync(5, db::Arg(int64_t{5}));
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.text().find("write-back refused"), std::string::npos) << err.text();
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 5"),
            (std::vector<std::string>{"0", "old"}));
  EXPECT_NE(LogText().find("[EASBillSync write-back err "), std::string::npos);
  // Durable on disk, not only known to this object.
  PendingFile reread(runtime.path());
  auto loaded = reread.Load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  // The journal keeps the key as text: the integer 5 becomes "5". The last field is for a message
  // and is empty for an issync mark.
  EXPECT_EQ(loaded->entries,
            (std::vector<PendingWrite>{{"parts", "5", PendingWrite::What::kIssync, ""}}));
}

TEST_F(DispatchTest, FailedFailureWriteBackKeepsTheBuildersErrorAndIsNotPending) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (4, 'pcs', 'old');"
                         "CREATE TRIGGER parts_refuse BEFORE UPDATE ON parts FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'write-back refused'")
                  .ok());
  testsupport::TempDir runtime;
  KeepPendingIn(runtime.path());
  erp_->SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                  testsupport::SynMaterialAnswer(R"({"success":"0","message":"单位不存在"})"));
  // Two things fail here, the import and then the write of its message. The caller gets the ERP's
  // refusal, since that explains the record's state; the database error shows up in the log alone,
  // with table and id.
  EXPECT_EQ(Sync(5, db::Arg(std::string("4"))).text(), "单位不存在");
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 4"),
            (std::vector<std::string>{"0", "old"}));
  EXPECT_NE(LogText().find("[EASBillSync write-back err write-back to parts failed for id 4: "),
            std::string::npos)
      << LogText();
  // A refusal is never journalled: the next run sends the record again.
  EXPECT_TRUE(pending_->entries().empty());
  // Setting up the journal creates no file, so its absence on disk shows that nothing was appended
  // at any point.
  EXPECT_FALSE(std::filesystem::exists(pending_->path()));
}

TEST_F(DispatchTest, FailureTextIsFittedToTheMsgColumn) {
  ASSERT_TRUE(schema_
                  ->Exec("ALTER TABLE bigpartlaid MODIFY msg VARCHAR(6);"
                         "INSERT INTO bigpartlaid (id) VALUES (81), (82);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material) "
                         "VALUES ('81', 1, 'RK-81', 'M1'), ('82', 1, 'RK-82', 'M1')")
                  .ok());
  FitMsg();
  // Case 81 is cut from nine characters to six, which is 18 bytes in UTF-8, so a limit counted in
  // bytes would have kept only two. Case 82 becomes a, b, U+FFFD, c, d, e. Its literal is split
  // after \xff because a hex escape takes in every hex digit that follows, and "cdef" would be
  // read as part of it.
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
    const base::Error err = Sync(1, db::Arg(std::string(c.key)));
    EXPECT_EQ(err.text(), c.text);
    EXPECT_NE(out_.find("EASBillSync err " + c.text + "\n"), std::string::npos);
    EXPECT_EQ(Row(std::string("SELECT msg FROM bigpartlaid WHERE id = ") + c.key),
              (std::vector<std::string>{c.want}));
  }
}

// A refusal text the msg column's set cannot hold is stored with "?" in
// place of what it lacks; the console and the log keep the whole text.
TEST_F(DispatchTest, FailureTextIsFittedToTheMsgColumnsCharacterSet) {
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
  // Both answers can be set before the loop because materials and bills go to different paths; the
  // kind of each case decides which one it meets.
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
    const base::Error err = Sync(c.kind, db::Arg(std::string(c.key)));
    EXPECT_EQ(err.text(), c.text);
    EXPECT_EQ(Row(c.sql), (std::vector<std::string>{"0", c.want}));
    EXPECT_NE(out_.find(std::string("EASBillSync err ") + c.text + "\n"), std::string::npos);
    EXPECT_NE(LogText().find(std::string("[EASBillSync err ") + c.text + "]"), std::string::npos);
  }
}

TEST_F(DispatchTest, AMaterialKeyKeepsItsTypeToTheWriteBack) {
  // The batch hands the selected id over as the integer it is.
  ASSERT_TRUE(schema_->Exec("INSERT INTO parts (id, unit, msg) VALUES (6, 'pcs', 'old')").ok());
  const base::Error err = Sync(5, db::Arg(int64_t{6}));
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(out_, "++++++++++++++++ 5 6\n");
  EXPECT_EQ(Row("SELECT issync, msg FROM parts WHERE id = 6"),
            (std::vector<std::string>{"1", "old"}));
}

// ---- bill kinds ----

// An issue document with lines from suppliers A, A, B, A, all zero-stock but one stocked.
void InsertIssue(testsupport::TestSchema& s, const std::string& doc, const std::string& number) {
  // The lines in order are M1 and M2 from A, M3 from C (the stocked one), M4 from B and M5 from A.
  // Tests count on this sequence: it gives three supplier runs once M3 is dropped. doc must equal
  // the key the statement is run with. Both arguments are pasted into the SQL as they are, so pass
  // plain text without quotes.
  const std::string sql =
      "INSERT INTO use_lines (doc, seq, BillNumber, BizDate, BizDate1, Department, "
      "MaterielNumber, Amount, isZeroStock, BalanceSupplier, Price, SumPrice) VALUES "
      "('" +
      doc + "', 1, '" + number +
      "', '2026-12-01', '2026-12-02', 'MAINT', 'M1', '2', '1', 'A', '3', '6'),"
      "('" +
      doc + "', 2, '" + number +
      "', '', '', 'OTHER', 'M2', '1', '1', 'A', '3', '3'),"
      "('" +
      doc + "', 3, '" + number +
      "', '', '', '', 'M3', '1', '0', 'C', '1', '1'),"
      "('" +
      doc + "', 4, '" + number +
      "', '', '', '', 'M4', '1', '1', 'B', '1', '1'),"
      "('" +
      doc + "', 5, '" + number + "', '', '', '', 'M5', '1', '1', 'A', '1', '1')";
  // A fatal assertion in a helper returns from the helper only. The calling test is marked as
  // failed but carries on, and its later checks will then fail too for want of lines.
  ASSERT_TRUE(s.Exec(sql).ok());
}

// Zero-stock lines need a receipt before they can be issued, so the dispatcher sends one import of
// type 006 with the receipts and then the issue as type 100. A receipt ends where the supplier
// changes, not once per supplier: A, A, B, A gives three receipts, numbered LY001-RK, LY001-RK-1
// and LY001-RK-2. Grouping by supplier would have given two.
TEST_F(DispatchTest, IssueSendsZeroStockReceiptsFirstThenTheIssueBill) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (11)").ok());
  InsertIssue(*schema_, "11", "LY001");
  const base::Error err = Sync(2, db::Arg(std::string("11")));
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
  // rfind with start position 0 can match only at the very beginning, so this tests that the JSON
  // starts with the head and the unchanged bill number. The issue bill carries the stocked M3 as
  // well, which the receipts leave out.
  EXPECT_EQ(calls[1].json.rfind(R"({"head":{"billNumber":"LY001")", 0), 0u) << calls[1].json;
  EXPECT_NE(calls[1].json.find("M3"), std::string::npos);
  EXPECT_EQ(CountRequests(testsupport::kErpLoginPath), 1);
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 11"), (std::vector<std::string>{"1"}));
}

TEST_F(DispatchTest, BillVerdictsReachMsg) {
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
  // The number is raised before use, so the cases work on documents 21 to 24. With a document
  // each, no case needs to clean up after the one before.
  int doc = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++doc;
    const std::string key = std::to_string(doc);
    // isZeroStock is '0' so that the line is really sent. A receipt made up of zero-stock lines
    // alone is marked without a request, and the ERP's answer would then never be looked at.
    ASSERT_TRUE(schema_
                    ->Exec("INSERT INTO bigpartlaid (id) VALUES (" + key +
                           "); INSERT INTO laid_lines (doc, seq, BillNumber, Material, "
                           "isZeroStock) VALUES ('" +
                           key + "', 1, 'RK-" + key + "', 'M1', '0')")
                    .ok());
    erp_->SetAnswer(std::string(testsupport::kErpBillPath), c.status, c.body);
    const base::Error err = Sync(1, db::Arg(key));
    const auto row = Row("SELECT issync, msg FROM bigpartlaid WHERE id = " + key);
    if (c.want.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(row, (std::vector<std::string>{"1", "NULL"}));
    } else {
      EXPECT_EQ(err.text(), c.want);
      EXPECT_EQ(row, (std::vector<std::string>{"0", c.want}));
    }
  }
}

TEST_F(DispatchTest, ReceiptsAcceptedThenIssueRefused) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (12)").ok());
  InsertIssue(*schema_, "12", "LY002");
  // The answer depends on the bill type: the receipts (006) are accepted and the issue (100) is
  // refused. The document counts as failed as a whole, with issync 0 and the issue's message,
  // although its first import went through.
  erp_->SetHandler(std::string(testsupport::kErpBillPath), [](const RecordedRequest& r) {
    const bool issue = testsupport::ElementText(r.body, "billType") == "100";
    return testsupport::ErpAnswer{
        200, testsupport::ImportBillAnswer(
                 issue ? R"({"status":"1","billErrors":[{"errorMsgs":["库存不足"]}]})"
                       : R"({"status":"0"})")};
  });
  const base::Error err = Sync(2, db::Arg(std::string("12")));
  EXPECT_EQ(err.text(), "库存不足");
  EXPECT_EQ(BillCalls().size(), 2u);
  EXPECT_EQ(Row("SELECT issync, msg FROM bigpartUse WHERE id = 12"),
            (std::vector<std::string>{"0", "库存不足"}));
}

TEST_F(DispatchTest, BrokerFailureGivesLoginFailedWithoutSending) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (13)").ok());
  InsertIssue(*schema_, "13", "LY003");
  erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200, "");
  StartClient(erp_->base_url());
  // For bills the login failure is this short text without a cause, whereas a material's msg goes
  // on with the session error. The login comes before any bill, so no import was recorded.
  EXPECT_EQ(Sync(2, db::Arg(std::string("13"))).text(), "eas登录失败");
  EXPECT_TRUE(BillCalls().empty());
  EXPECT_EQ(Row("SELECT msg FROM bigpartUse WHERE id = 13"),
            (std::vector<std::string>{"eas登录失败"}));
}

TEST_F(DispatchTest, ReceiptOfOnlyZeroStockLinesIsMarkedWithoutSending) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartlaid (id) VALUES (14);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, isZeroStock) "
                         "VALUES ('14', 1, 'RK-14', 'M1', '1'), ('14', 2, 'RK-14', 'M2', '1')")
                  .ok());
  // Both lines are zero-stock, which leaves nothing to send. That counts as success: the document
  // is marked, and the ERP sees no request, not even a login.
  ASSERT_TRUE(Sync(1, db::Arg(std::string("14"))).ok());
  EXPECT_TRUE(erp_->requests().empty());
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 14"), (std::vector<std::string>{"1"}));
}

TEST_F(DispatchTest, AcceptedTransferStartsItsTransferIssue) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigparttransfer (id) VALUES (15);"
                         "INSERT INTO bigpartUse (id) VALUES (16);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                         "VALUES ('15', 1, 'DB-15', 'M1', '16')")
                  .ok());
  // The link is useCode: transfer 15 names document 16, and its lines are looked up under that
  // key. Once the transfer is accepted as type 008, the issue follows as type 009, and each
  // document is marked in its own table.
  InsertIssue(*schema_, "16", "LY016");
  ASSERT_TRUE(Sync(6, db::Arg(std::string("15"))).ok());
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].bill_type, "008");
  EXPECT_EQ(calls[1].bill_type, "009");
  EXPECT_NE(calls[1].json.find(R"("storeType":{"number":"G"})"), std::string::npos);
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 15"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 16"), (std::vector<std::string>{"1"}));
}

TEST_F(DispatchTest, TransferIssueMarksItsDocument) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (17)").ok());
  InsertIssue(*schema_, "17", "LY017");
  // Started by its own key, a transfer issue is a single import. The document has the same
  // zero-stock lines as in the issue test, but kind 7 sends no receipts ahead of it.
  ASSERT_TRUE(Sync(7, db::Arg(std::string("17"))).ok());
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].bill_type, "009");
  EXPECT_EQ(Row("SELECT issync FROM bigpartUse WHERE id = 17"), (std::vector<std::string>{"1"}));
}

TEST_F(DispatchTest, ReturnByIssueFormPicksTheSmallestUnsynchronisedReturn) {
  // For kind 3 the key is an issue form, which has to be turned into a return's id. Of the three
  // returns for F1, 31 is already synchronised, and 33 is listed before 32 so that taking the
  // first one inserted would give the wrong document. The expected choice is 32.
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartquit (id, useForm, issync) VALUES "
                         "(31, 'F1', 1), (33, 'F1', 0), (32, 'F1', 0)")
                  .ok());
  InsertIssue(*schema_, "32", "TH032");
  InsertIssue(*schema_, "33", "TH033");
  ASSERT_TRUE(Sync(3, db::Arg(std::string("F1"))).ok());
  const auto calls = BillCalls();
  ASSERT_FALSE(calls.empty());
  // The document's zero-stock lines can cause receipts to be sent first, so the return bill is
  // looked for in the last call.
  EXPECT_NE(calls.back().json.find("TH032"), std::string::npos);
  EXPECT_EQ(Row("SELECT id FROM bigpartquit WHERE issync = 1 AND id > 31"),
            (std::vector<std::string>{"32"}));

  // No unsynchronised return for the form: the caller's key goes on unchanged.
  erp_->Clear();
  AcceptBills();
  erp_->SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                  testsupport::LoginAnswer("SESSION-0001"));
  // Return 40 belongs to form F2 and must not be picked for F9. As no return has the form F9, the
  // key itself is used as the document, and the lines inserted under doc 'F9' are the ones sent.
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartquit (id, useForm) VALUES (40, 'F2')").ok());
  InsertIssue(*schema_, "F9", "TH-F9");
  ASSERT_TRUE(Sync(3, db::Arg(std::string("F9"))).ok());
  ASSERT_FALSE(BillCalls().empty());
  EXPECT_NE(BillCalls().back().json.find("TH-F9"), std::string::npos);
}

TEST_F(DispatchTest, RefundWritesBackToItsOwnTable) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigPartRefund (id) VALUES (50);"
                         "INSERT INTO bigpartlaid (id) VALUES (50);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material) "
                         "VALUES ('50', 1, 'TK-50', 'M1')")
                  .ok());
  // Id 50 exists in both tables, and a refund uses the same bill type 006 as a receipt. Only the
  // table of the write-back tells them apart, so the receipt's row has to stay at 0.
  ASSERT_TRUE(Sync(4, db::Arg(int64_t{50})).ok());  // an integer key works for bills
  EXPECT_EQ(Row("SELECT issync FROM bigPartRefund WHERE id = 50"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 50"), (std::vector<std::string>{"0"}));
  ASSERT_EQ(BillCalls().size(), 1u);
  EXPECT_EQ(BillCalls()[0].bill_type, "006");
}

TEST_F(DispatchTest, RefusedZeroStockReceiptsKeepTheIssueBillBack) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartUse (id) VALUES (18)").ok());
  InsertIssue(*schema_, "18", "LY018");
  // This answer would refuse the issue bill just as well, so the message alone proves little. That
  // only one call was recorded shows that the issue was held back after the receipts failed.
  erp_->SetAnswer(std::string(testsupport::kErpBillPath), 200,
                  testsupport::ImportBillAnswer(
                      R"({"status":"1","billErrors":[{"errorMsgs":["供应商未审核"]}]})"));
  EXPECT_EQ(Sync(2, db::Arg(std::string("18"))).text(), "供应商未审核");
  const auto calls = BillCalls();
  ASSERT_EQ(calls.size(), 1u);  // the receipts only
  EXPECT_EQ(calls[0].bill_type, "006");
  EXPECT_NE(LogText().find("[EASWebServicInsertPartsuselaid 供应商未审核]"), std::string::npos);
}

TEST_F(DispatchTest, ReturnByItsOwnKeyUsesTheReturnStatement) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO bigpartquit (id, useForm) VALUES (60, 'F6')").ok());
  InsertIssue(*schema_, "60", "TH060");
  // Kind 10 takes the return's own id, 60, where kind 3 takes the issue form. The mark lands in
  // bigpartquit, not in the issue table.
  ASSERT_TRUE(Sync(10, db::Arg(std::string("60"))).ok());
  ASSERT_FALSE(BillCalls().empty());
  EXPECT_EQ(BillCalls().back().bill_type, "100");
  EXPECT_EQ(Row("SELECT issync FROM bigpartquit WHERE id = 60"), (std::vector<std::string>{"1"}));
}

TEST_F(DispatchTest, TransferWhoseIssueSelectsNothingStillSucceeds) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigparttransfer (id) VALUES (19);"
                         "INSERT INTO laid_lines (doc, seq, BillNumber, Material, useCode) "
                         "VALUES ('19', 1, 'DB-19', 'M1', '')")
                  .ok());
  // An empty useCode selects no issue lines. That ends the follow-up and is logged, but the
  // transfer itself was accepted, so it is still marked and reported as a success.
  ASSERT_TRUE(Sync(6, db::Arg(std::string("19"))).ok());
  EXPECT_EQ(BillCalls().size(), 1u);
  EXPECT_NE(LogText().find("[BigpartUse select len is 0 0]"), std::string::npos);
  EXPECT_EQ(Row("SELECT issync FROM bigparttransfer WHERE id = 19"),
            (std::vector<std::string>{"1"}));
}

TEST_F(DispatchTest, TransferIssueWhoseMarkFailsReportsTheUpdateError) {
  // The trigger refuses an update only when it sets issync to 1. Writing msg still works, which
  // lets the test see the database error stored in the row; the refusing triggers on parts above
  // block every update and leave msg as it was.
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO bigpartUse (id) VALUES (70);"
                         "CREATE TRIGGER use_refuse BEFORE UPDATE ON bigpartUse FOR EACH ROW "
                         "IF NEW.issync = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                         "'no sync flag'; END IF")
                  .ok());
  InsertIssue(*schema_, "70", "LY070");
  testsupport::TempDir runtime;
  KeepPendingIn(runtime.path());
  const base::Error err = Sync(7, db::Arg(std::string("70")));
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
TEST_F(DispatchTest, PendingWriteBacksAreAppliedEachInItsOwnTransaction) {
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO parts (id, unit, msg) VALUES (1, 'pcs', 'e'), (2, 'pcs', "
                         "'e');"
                         "INSERT INTO bigpartlaid (id) VALUES (3);"
                         "CREATE TRIGGER laid_refuse BEFORE UPDATE ON bigpartlaid FOR EACH ROW "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'still refused'")
                  .ok());
  testsupport::TempDir runtime;
  const PendingWrite kept_refused{"bigpartlaid", "3", PendingWrite::What::kIssync, ""};
  const PendingWrite kept_unknown{"apisql", "1", PendingWrite::What::kIssync, ""};
  // Worked through: the first, second and fifth entries count as applied (3), and the refused and
  // the unknown one stay (2), the unknown one being counted both as still pending and as unknown.
  // The refusal in the middle neither undoes the entries before it nor stops those after it,
  // because each has its own transaction.
  const std::vector<PendingWrite> entries = {
      {"parts", "1", PendingWrite::What::kIssync, ""},
      {"PARTS", "2", PendingWrite::What::kMsg, "late text"},  // the server's case rules
      kept_refused,                                           // the table still refuses
      kept_unknown,  // not a write-back table: never executed
      {"bigpartUse", "404", PendingWrite::What::kIssync, ""},  // the row is gone: nothing to do
  };
  {
    PendingFile writer(runtime.path());
    for (const PendingWrite& e : entries) ASSERT_TRUE(writer.Append(e).ok());
  }
  // Adds the start of a sixth line without a line end, as an interrupted append would leave it.
  // The writer is already destroyed by then, and the file name is joined straight on, so the
  // directory path has to end with a separator.
  testsupport::WriteFile(runtime.path() + "easync.pending",
                         testsupport::ReadFile(runtime.path() + "easync.pending") + "P1\tpar");

  PendingFile file(runtime.path());
  auto report = ApplyPending(*engine_, file);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->applied, 3u);
  EXPECT_EQ(report->still, 2u);
  EXPECT_EQ(report->unknown, 1u);
  // Each part reads id, issync, msg. The issync entry set the mark of row 1 and left its msg 'e';
  // the message entry replaced the msg of row 2 and left its mark at 0.
  EXPECT_EQ(Row("SELECT GROUP_CONCAT(CONCAT(id, ':', issync, ':', msg) ORDER BY id) FROM parts"),
            (std::vector<std::string>{"1:1:e,2:0:late text"}));
  EXPECT_EQ(Row("SELECT issync FROM bigpartlaid WHERE id = 3"), (std::vector<std::string>{"0"}));
  EXPECT_TRUE(file.Contains("bigpartlaid", "3"));
  EXPECT_FALSE(file.Contains("parts", "1"));
  // A second object reads the file afresh, which shows that the rewrite reached the disk and kept
  // the remaining entries in their order.
  PendingFile reread(runtime.path());
  auto left = reread.Load();
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->entries, (std::vector<PendingWrite>{kept_refused, kept_unknown}));
  EXPECT_TRUE(left->notes.empty());  // the torn line was dropped with the rewrite
  const std::string log = LogText();
  EXPECT_NE(log.find("ignored the torn last line 6 of " + file.path()), std::string::npos) << log;
  EXPECT_NE(log.find("[pending write-back kept apisql 1 table apisql is not a write-back table]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("still refused"), std::string::npos);
  EXPECT_NE(log.find("[applied 3 pending write-backs, 2 still pending]"), std::string::npos);
}

}  // namespace
}  // namespace synceas
