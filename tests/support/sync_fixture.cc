/*
 * Sets up a database, an in-process ERP and a client for each synchronisation test, and gives
 * tests ways to run the dispatcher and look at its effects. SetUp builds these in order of need:
 * the schema before the engine that connects to it, the fake ERP before the client that takes its
 * address, and the outcome files last. Sync and ForcedSync both go through SyncWith, which passes
 * a Context over the current objects to EASBillSync. Results can then be checked in the returned
 * value, out_, the table rows, the requests the ERP recorded and the ledger read back from disk.
 */
#include "tests/support/sync_fixture.h"

#include <chrono>

#include "erp/login.h"

namespace testsupport {
namespace {

// The apisql rows hold the queries for each document kind, with one ? for the key. The bill
// queries select doc AS id, so one document gives one row per line, and ORDER BY seq fixes their
// order.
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

}  // namespace

void SyncFixture::SetUp() {
  auto schema = TestSchema::Create("dispatch", kSchema);
  // ASSERT_TRUE returns from SetUp at once, so the schema is not moved out of a failed result.
  ASSERT_TRUE(schema.ok()) << schema.error().text();
  schema_ = std::move(*schema);
  auto engine = db::SQLInit("mysql", schema_->Dsn(), 1000, 10, false, sink_);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  engine_ = std::move(*engine);
  erp_ = std::make_unique<FakeErp>();
  erp_->SetAnswer(std::string(kErpLoginPath), 200, LoginAnswer("SESSION-0001"));
  AcceptMaterials();
  AcceptBills();
  StartClient(erp_->base_url());
  // Needs engine_, and has to run before the first Sync, because Ctx dereferences outcomes_.
  NextRun();
}

void SyncFixture::StartClient(const std::string& url, const std::string& url_tem) {
  erp::ClientSettings settings;
  settings.EasUrlTem = url_tem;
  // Replaces the earlier client; a Context made before this call would still refer to the old one.
  client_ = erp::InitWebS("alice", "s3cret&pw", url, settings, sink_, log_);
}

void SyncFixture::AcceptMaterials() {
  erp_->SetAnswer(std::string(kErpMaterialPath), 200,
                  SynMaterialAnswer(R"({"success":"1","message":"ok"})"));
}

void SyncFixture::AcceptBills() {
  erp_->SetAnswer(std::string(kErpBillPath), 200, ImportBillAnswer(R"({"status":"0"})"));
}

void SyncFixture::NextRun() {
  // The old outcomes_ was built on the old ledger, so it goes first, before the next line destroys
  // that ledger. The runtime directory stays, which is how state carries over from one run to the
  // next.
  outcomes_.reset();
  ledger_ = std::make_unique<synceas::Ledger>(runtime_.path());
  outcomes_ = std::make_unique<synceas::Outcomes>(*engine_, log_, sink_, *ledger_, fitter_.get());
  auto opened = outcomes_->Open();
  ASSERT_TRUE(opened.ok()) << opened.error().text();
}

void SyncFixture::FitMsg() {
  fitter_ = std::make_unique<synceas::MsgFitter>(*engine_, log_);
  // Outcomes receives the fitter only in its constructor, so it must be rebuilt for the new fitter
  // to be used.
  NextRun();
}

synceas::SyncResult SyncFixture::Sync(int kind, const std::string& key, const std::string& statue) {
  return SyncWith(Ctx(), kind, key, statue);
}

synceas::SyncResult SyncFixture::ForcedSync(int kind, const std::string& key) {
  // Ctx returns a fresh Context with force off, so setting it here does not affect later Sync
  // calls.
  synceas::Context ctx = Ctx();
  ctx.force = true;
  return SyncWith(ctx, kind, key, "1");
}

synceas::SyncResult SyncFixture::SyncWith(const synceas::Context& ctx, int kind,
                                          const std::string& key, const std::string& statue) {
  // The sink collects the output of the whole test. Remembering its length lets out_ hold only
  // what this run adds: with 120 bytes before, out_ starts at offset 120.
  const std::size_t before = sink_.Text(base::Sink::kOut).size();
  synceas::SyncResult r = synceas::EASBillSync(ctx, kind, key, statue);
  out_ = sink_.Text(base::Sink::kOut).substr(before);
  return r;
}

std::unique_ptr<synceas::Ledger> SyncFixture::LedgerOnDisk() const {
  // A separate object is loaded because ledger_ could show state in memory that never reached the
  // disk.
  auto ledger = std::make_unique<synceas::Ledger>(runtime_.path());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto loaded = ledger->Load(now);
  // EXPECT_TRUE marks the test as failed but goes on, so the caller gets a ledger even when
  // loading failed.
  EXPECT_TRUE(loaded.ok()) << loaded.error().text();
  return ledger;
}

std::vector<std::string> SyncFixture::Row(const std::string& sql) {
  auto rows = schema_->Select(sql);
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  // An empty vector means no row or a failed query; the failure has already been reported above.
  // Further rows are ignored.
  if (!rows.ok() || rows->empty()) return {};
  return rows->front();
}

std::vector<BillCall> SyncFixture::BillCalls() const {
  std::vector<BillCall> calls;
  for (const RecordedRequest& r : erp_->requests()) {
    // Requests to other paths, such as logins, are skipped; the rest keep the order in which
    // requests() lists them.
    if (r.path != kErpBillPath) continue;
    calls.push_back({ElementText(r.body, "billType"), ElementText(r.body, "billDataJSON")});
  }
  return calls;
}

int SyncFixture::CountRequests(std::string_view path) const {
  int n = 0;
  for (const RecordedRequest& r : erp_->requests()) n += r.path == path ? 1 : 0;
  return n;
}

void SyncFixture::InsertIssue(const std::string& doc, const std::string& number) {
  // Builds one VALUES tuple: the document, line number and bill number, then `rest` in the column
  // order of the INSERT below. The texts are not escaped, so `doc` and `number` must not contain
  // quotes.
  const auto line = [&](int seq, const char* rest) {
    return "('" + doc + "', " + std::to_string(seq) + ", '" + number + "', " + rest + ")";
  };
  const std::string sql =
      "INSERT INTO use_lines (doc, seq, BillNumber, BizDate, BizDate1, Department, "
      "MaterielNumber, Amount, isZeroStock, BalanceSupplier, Price, SumPrice) VALUES " +
      line(1, "'2026-12-01', '2026-12-02', 'MAINT', 'M1', '2', '1', 'A', '3', '6'") + "," +
      line(2, "'', '', 'OTHER', 'M2', '1', '1', 'A', '3', '3'") + "," +
      line(3, "'', '', '', 'M3', '1', '0', 'C', '1', '1'") + "," +
      line(4, "'', '', '', 'M4', '1', '1', 'B', '1', '1'") + "," +
      line(5, "'', '', '', 'M5', '1', '1', 'A', '1', '1'");
  ASSERT_TRUE(schema_->Exec(sql).ok());
}

}  // namespace testsupport
