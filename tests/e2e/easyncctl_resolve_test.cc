// A document in doubt settled with `easyncctl lookup` and `easyncctl resolve`,
// with the built programs against the built eas-sim and the real MariaDB, on
// the demo's issue 2001 (zero-stock receipts LY20240508-003-RK and -RK-1 as
// bill type 006, then the issue bill LY20240508-003 as 100) and spare part
// 101 (material BRG-6205-2RS): the ERP holds what it received past
// EasTimeout, lookup asks it and shows what the journal knows, resolve
// records the operator's finding, and the next sync sends only what is left.
// Then, against the in-process ERP, the query envelopes byte for byte, a bill
// number holding markup, and resolve waiting for a run that holds the lock.

#include <expat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"
#include "tests/support/settings_files.h"
#include "tools/eas_sim/answers.h"

namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramRun;
using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

const std::string kEasSim = std::string(EASYNC_BUILD_DIR) + "/eas-sim";
constexpr const char* kReceipt = "LY20240508-003-RK";
constexpr const char* kReceipt1 = "LY20240508-003-RK-1";
constexpr const char* kIssueBill = "LY20240508-003";

// The built eas-sim on a free port, logging what it receives; stopped with
// SIGTERM by its own pid.
class Sim {
 public:
  Sim(const std::string& dir, const std::string& name, const Strings& args)
      : log_(dir + name + ".log"), port_file_(dir + name + ".port") {
    Strings argv = {"--port", "0", "--port-file", port_file_, "--log", log_};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = std::make_unique<testsupport::StartedProgram>(kEasSim, argv);
    testsupport::WaitFor([&] {
      std::ifstream in(port_file_);
      return static_cast<bool>(in >> port_);
    });
  }
  ~Sim() { Stop(); }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  void Stop() {
    if (program_ == nullptr) return;
    program_->Signal(SIGTERM);
    program_->Wait();
    program_.reset();
  }

  // The log's entries of one service, in order.
  std::vector<nlohmann::json> Entries(const std::string& service) const {
    std::vector<nlohmann::json> out;
    std::istringstream in(testsupport::ReadFile(log_));
    for (std::string line; std::getline(in, line);) {
      nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
      if (e.is_object() && e["service"] == service) out.push_back(std::move(e));
    }
    return out;
  }
  // The bill types of the bill imports it received, in order.
  Strings BillTypes() const {
    Strings types;
    for (const auto& e : Entries("bill")) types.push_back(e["billType"]);
    return types;
  }

 private:
  std::string log_;
  std::string port_file_;
  int port_ = 0;
  std::unique_ptr<testsupport::StartedProgram> program_;
};

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user a resolution names comes from the environment given below.
    ::unsetenv("SUDO_USER");
    ::unsetenv("EASYNC_INVOKED_BY");
    auto schema = testsupport::TestSchema::Create(
        "resolve", testsupport::DemoFile("schema.sql") + testsupport::DemoFile("data.sql") +
                       testsupport::DemoFile("apisql.sql"));
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    program_ = testsupport::StageProgram("easyncctl", dir_.path());
  }

  void WriteConf(const std::string& url, int timeout_s) {
    testsupport::WriteSettings(dir_.path(), *schema_, url, timeout_s);
  }

  ProgramRun Ctl(const Strings& args, const Strings& env = {}) {
    return testsupport::RunProgram(program_, args, "", env);
  }

  Rows Select(const std::string& sql) {
    auto rows = schema_->Select(sql);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? *rows : Rows{};
  }

  std::string Journal() const { return dir_.path() + "runtime/easync.journal"; }

  // Every log file of the runtime directory, joined.
  std::string LogText() const {
    std::string text;
    const std::string logs = dir_.path() + "runtime/logs";
    if (!std::filesystem::exists(logs)) return text;
    for (const auto& e : std::filesystem::directory_iterator(logs)) {
      text += testsupport::ReadFile(e.path().string());
    }
    return text;
  }

  // `sync 2 2001` against an ERP that holds its answer to the receipts past
  // EasTimeout (1 s): the receipts are in doubt.
  void ReceiptsInDoubt(Sim& sim) {
    WriteConf(sim.url(), 1);
    const ProgramRun sync = Ctl({"sync", "2", "2001"});
    ASSERT_EQ(sync.status, 1) << sync.err;
    ASSERT_THAT(sync.err, HasSubstr("Operation timed out"));
    ASSERT_EQ(sim.BillTypes(), (Strings{"006"}));
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::string program_;
};

// The receipts held past EasTimeout are held by the ERP: lookup says so,
// `resolve held` records it, and the next sync sends only the issue bill.
TEST_F(ResolveTest, ReceiptsHeldByTheErpAreNotSentAgain) {
  Sim sim(dir_.path(), "sim", {"--delay-number", "-RK", "--delay-ms", "3000"});
  ASSERT_GT(sim.port(), 0);
  ReceiptsInDoubt(sim);

  const ProgramRun lookup = Ctl({"lookup", "2", "2001"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_THAT(lookup.out,
              HasSubstr(std::string("bill type 006 ") + kReceipt +
                        R"(: {"found":true,"billType":"006","number":")" + kReceipt + "\""));
  EXPECT_THAT(lookup.out,
              HasSubstr(std::string("bill type 006 ") + kReceipt1 +
                        R"(: {"found":true,"billType":"006","number":")" + kReceipt1 + "\""));
  EXPECT_THAT(lookup.out,
              HasSubstr(std::string("bill type 100 ") + kIssueBill +
                        R"(: {"found":false,"billType":"100","number":")" + kIssueBill));
  EXPECT_THAT(lookup.out, HasSubstr("}  (journal: in doubt since "));
  EXPECT_THAT(lookup.out, HasSubstr("}  (journal: never sent, or refused)\n"));
  // It asked, one query per bill, and imported nothing.
  EXPECT_EQ(sim.Entries("bill-query").size(), 3U);
  EXPECT_EQ(sim.BillTypes(), (Strings{"006"}));
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2001"), (Rows{{"0"}}));

  // As through the root wrapper, which names the person and runs the program
  // as the service user (here: the test's own user).
  const ProgramRun resolve = Ctl({"resolve", "2", "2001", "held"}, {"EASYNC_INVOKED_BY=alice"});
  const std::string alice = "alice (as " + std::string(::getpwuid(::getuid())->pw_name) + ")";
  EXPECT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_THAT(resolve.out,
              HasSubstr(std::string("held: bill type 006 ") + kReceipt + " (in doubt since "));
  EXPECT_THAT(resolve.out, HasSubstr(") counts as accepted by the ERP\n"));
  EXPECT_THAT(resolve.out,
              HasSubstr(std::string("left for the next sync: bill type 100 ") + kIssueBill + "\n"));
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2001"), (Rows{{"0"}}));
  EXPECT_THAT(LogText(), HasSubstr("resolve bigpartUse 2001 held by " + alice + ": bill type 006 " +
                                   kReceipt + ", bill type 006 " + kReceipt1));

  // The next sync, without --force, sends the issue bill alone.
  WriteConf(sim.url(), 20);
  const ProgramRun sync = Ctl({"sync", "2", "2001"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sim.BillTypes(), (Strings{"006", "100"}));
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2001"), (Rows{{"1"}}));

  const ProgramRun pending = Ctl({"pending"});
  EXPECT_THAT(pending.out, Not(HasSubstr("in doubt:")));
  EXPECT_THAT(pending.out, HasSubstr("resolved: bigpartUse 2001 held at "));
  EXPECT_THAT(pending.out, HasSubstr(" by " + alice + ": bill type 006 " + kReceipt));
  const auto json = nlohmann::json::parse(Ctl({"pending", "--json"}).out);
  EXPECT_TRUE(json["in_doubt"].empty()) << json;
  ASSERT_EQ(json["resolutions"].size(), 1U) << json;
  EXPECT_EQ(json["resolutions"][0]["user"], alice);
  EXPECT_EQ(json["resolutions"][0]["decision"], "held");
  EXPECT_EQ(json["resolutions"][0]["key"], "2001");

  // Nothing is in doubt any more: exit 1, nothing changed.
  const std::string journal = testsupport::ReadFile(Journal());
  const ProgramRun again = Ctl({"resolve", "2", "2001", "absent"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("nothing in doubt for bigpartUse 2001\n"));
  // Only the run's own "open" line was added.
  const std::string after = testsupport::ReadFile(Journal());
  EXPECT_EQ(after.substr(0, journal.size()), journal);
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(journal.size()), after.end(), '\n'), 1);
  EXPECT_THAT(after.substr(journal.size()), HasSubstr("\topen\t"));
}

// The ERP does not hold them (a stand-in started afresh has received
// nothing): `resolve absent`, and the next sync sends the receipts once more
// and then the issue bill, without --force.
TEST_F(ResolveTest, ReceiptsTheErpDoesNotHoldAreSentAgain) {
  {
    Sim first(dir_.path(), "first", {"--delay-number", "-RK", "--delay-ms", "2000"});
    ASSERT_GT(first.port(), 0);
    ReceiptsInDoubt(first);
  }
  Sim sim(dir_.path(), "sim", {});
  WriteConf(sim.url(), 20);

  const ProgramRun lookup = Ctl({"lookup", "2", "2001"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_THAT(lookup.out, HasSubstr(std::string("bill type 006 ") + kReceipt +
                                    R"(: {"found":false,"billType":"006")"));

  const ProgramRun resolve = Ctl({"resolve", "2", "2001", "absent"}, {"EASYNC_INVOKED_BY=bob"});
  EXPECT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_THAT(resolve.out,
              HasSubstr(std::string("absent: bill type 006 ") + kReceipt1 + " (in doubt since "));
  EXPECT_THAT(resolve.out, HasSubstr(") is no longer in doubt\n"));
  EXPECT_THAT(resolve.out,
              HasSubstr(std::string("left for the next sync: bill type 006 ") + kReceipt +
                        ", bill type 006 " + kReceipt1 + ", bill type 100 " + kIssueBill + "\n"));
  EXPECT_THAT(testsupport::ReadFile(Journal()), HasSubstr("R1\tbigpartUse\t2001\tabsent\t"));
  EXPECT_THAT(testsupport::ReadFile(Journal()), HasSubstr("\tbob (as "));

  const ProgramRun sync = Ctl({"sync", "2", "2001"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sim.BillTypes(), (Strings{"006", "100"}));
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2001"), (Rows{{"1"}}));
  EXPECT_THAT(Ctl({"pending"}).out, HasSubstr("resolved: bigpartUse 2001 absent at "));
}

// A material in doubt that the ERP holds is written back without any
// request; a damaged journal line naming a document goes with resolve.
TEST_F(ResolveTest, AMaterialHeldAndADamagedLineAreSettled) {
  Sim sim(dir_.path(), "sim", {"--delay-number", "^BRG-", "--delay-ms", "3000"});
  ASSERT_GT(sim.port(), 0);
  WriteConf(sim.url(), 1);
  const ProgramRun sync = Ctl({"sync", "5", "101"});
  ASSERT_EQ(sync.status, 1) << sync.err;
  ASSERT_EQ(sim.Entries("material").size(), 1U);

  const ProgramRun lookup = Ctl({"lookup", "5", "101"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_THAT(lookup.out,
              HasSubstr(R"(material BRG-6205-2RS: {"found":true,"number":"BRG-6205-2RS")"));
  EXPECT_THAT(lookup.out, HasSubstr("}  (journal: in doubt since "));

  const ProgramRun resolve = Ctl({"resolve", "5", "101", "held"});
  EXPECT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_THAT(resolve.out, HasSubstr("held: material BRG-6205-2RS (in doubt since "));
  EXPECT_THAT(resolve.out, HasSubstr("parts 101 is recorded as accepted by the ERP (issync = 1)"));
  EXPECT_EQ(Select("SELECT issync FROM parts WHERE id = 101"), (Rows{{"1"}}));
  EXPECT_EQ(sim.Entries("material").size(), 1U);
  EXPECT_THAT(Ctl({"pending"}).out, Not(HasSubstr("in doubt:")));

  // A damaged line naming the issue document holds it until resolved.
  WriteConf(sim.url(), 20);
  const std::string damaged = "J1\tsent\tbigpartUse\t2001\t100\tLY20240508-003\t1700000000\t0";
  std::ofstream(Journal(), std::ios::app) << damaged << "\n";
  const ProgramRun held = Ctl({"sync", "2", "2001"});
  EXPECT_EQ(held.status, 1);
  EXPECT_THAT(held.err, HasSubstr("may name bigpartUse 2001"));
  EXPECT_THAT(held.err, HasSubstr("easyncctl lookup 2 2001, then easyncctl resolve 2 2001 held "
                                  "or absent"));
  const ProgramRun look = Ctl({"lookup", "2", "2001"});
  EXPECT_EQ(look.status, 0) << look.err;
  EXPECT_THAT(look.out, HasSubstr("journal: damaged line "));
  EXPECT_THAT(look.out, HasSubstr(" may name bigpartUse 2001\n"));

  const ProgramRun resolve_line = Ctl({"resolve", "2", "2001", "absent"});
  EXPECT_EQ(resolve_line.status, 0) << resolve_line.err;
  EXPECT_THAT(resolve_line.out, HasSubstr("removed damaged line "));
  EXPECT_THAT(testsupport::ReadFile(Journal()), Not(HasSubstr(damaged)));
  const ProgramRun sent = Ctl({"sync", "2", "2001"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sim.BillTypes(), (Strings{"006", "100"}));
}

// Against the in-process ERP, which keeps every request as it came.
class LookupEnvelopeTest : public ResolveTest {
 protected:
  void SetUp() override {
    ResolveTest::SetUp();
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-LOOKUP-1"));
    erp_.SetHandler(
        std::string(testsupport::kErpBillPath), [](const testsupport::RecordedRequest& r) {
          const bool query = r.body.find("queryScmBillData") != std::string::npos;
          return testsupport::ErpAnswer{
              200, query ? eas_sim::QueryBillAnswer(R"({"found":false})", eas_sim::Layout::kCompact)
                         : testsupport::ImportBillAnswer(R"({"status":"0"})")};
        });
    erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                   eas_sim::QueryMaterialAnswer(R"({"found":true})", eas_sim::Layout::kCompact));
    WriteConf(erp_.base_url(), 20);
  }

  Strings Bodies(std::string_view path) const {
    Strings bodies;
    for (const auto& r : erp_.requests()) {
      if (r.path == path) bodies.push_back(r.body);
    }
    return bodies;
  }

  testsupport::FakeErp erp_;
};

// The QureyBill envelope byte for byte, without a line feed at
// its end, posted to the supply-chain facade with the session as importBill
// carries it.
std::string QueryBillEnvelope(const std::string& bill_type, const std::string& number_json) {
  return R"(<soapenv:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" xmlns:app="urn:eas:scm">
   <soapenv:Header>
        <ns1:SessionId
            xmlns:ns1="urn:eas:login">SESSION-LOOKUP-1
        </ns1:SessionId>
    </soapenv:Header>
   <soapenv:Body>
      <app:queryScmBillData soapenv:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">
         <billType xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">)" +
         bill_type +
         R"(</billType>
         <request xsi:type="soapenc:string" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/">{"number":")" +
         number_json + R"("}</request>
      </app:queryScmBillData>
   </soapenv:Body>
</soapenv:Envelope>)";
}

std::string SessionHeader(const std::string& body) {
  const auto begin = body.find("<soapenv:Header>");
  const auto end = body.find("</soapenv:Header>");
  if (begin == std::string::npos || end == std::string::npos) return "<none>";
  return body.substr(begin, end - begin);
}

// Whether expat reads `xml` as a well-formed document.
bool WellFormed(const std::string& xml) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

TEST_F(LookupEnvelopeTest, QueryEnvelopesAsTheTemplatesSay) {
  const ProgramRun lookup = Ctl({"lookup", "2", "2001"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  EXPECT_THAT(Bodies(testsupport::kErpBillPath),
              ElementsAre(QueryBillEnvelope("006", kReceipt), QueryBillEnvelope("006", kReceipt1),
                          QueryBillEnvelope("100", kIssueBill)));
  for (const auto& r : erp_.requests()) {
    if (r.path != testsupport::kErpBillPath) continue;
    EXPECT_EQ(r.target, std::string(testsupport::kErpBillPath) + "?wsdl");
  }
  EXPECT_THAT(lookup.out, HasSubstr(std::string("bill type 100 ") + kIssueBill +
                                    R"(: {"found":false}  (journal: never sent, or refused))"));

  // The session header is the one importBill carries.
  erp_.Clear();
  erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                 testsupport::LoginAnswer("SESSION-LOOKUP-1"));
  erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                 testsupport::ImportBillAnswer(R"({"status":"0"})"));
  erp_.SetAnswer(std::string(testsupport::kErpMaterialPath), 200,
                 eas_sim::QueryMaterialAnswer(R"({"found":true})", eas_sim::Layout::kCompact));
  ASSERT_EQ(Ctl({"sync", "2", "2001"}).status, 0);
  const Strings imports = Bodies(testsupport::kErpBillPath);
  ASSERT_FALSE(imports.empty());
  EXPECT_EQ(SessionHeader(imports.front()), SessionHeader(QueryBillEnvelope("006", kReceipt)));

  // A material goes to the master-data facade with QureyPartsStr.
  const ProgramRun material = Ctl({"lookup", "5", "101"});
  EXPECT_EQ(material.status, 0) << material.err;
  const Strings queries = Bodies(testsupport::kErpMaterialPath);
  ASSERT_EQ(queries.size(), 1U);
  EXPECT_THAT(queries[0], HasSubstr(R"(<web:queryMaterialData soapenv:encodingStyle=)"));
  EXPECT_THAT(queries[0], HasSubstr(R"(>{"number":"BRG-6205-2RS"}</request>)"));
  EXPECT_FALSE(queries[0].ends_with("\n"));
  EXPECT_THAT(queries[0], HasSubstr("<ns1:SessionId\n            xmlns:ns1=\"urn:eas:login\">"
                                    "SESSION-LOOKUP-1\n        </ns1:SessionId>"));
  EXPECT_THAT(material.out,
              HasSubstr(R"(material BRG-6205-2RS: {"found":true}  (journal: not in doubt))"));
}

// A bill number holding ", < and &: one JSON string in the request, a
// well-formed envelope, and the number as it is in the output.
TEST_F(LookupEnvelopeTest, ANumberWithMarkupStaysOneJsonString) {
  ASSERT_TRUE(
      schema_->Exec(R"(UPDATE bigpartUse SET billNumber = 'LY"<&>9' WHERE id = 2001)").ok());
  const ProgramRun lookup = Ctl({"lookup", "2", "2001"});
  EXPECT_EQ(lookup.status, 0) << lookup.err;
  const Strings bodies = Bodies(testsupport::kErpBillPath);
  ASSERT_EQ(bodies.size(), 3U);
  EXPECT_EQ(bodies[2], QueryBillEnvelope("100", R"(LY\"\u003c\u0026\u003e9)"));
  for (const std::string& body : bodies) {
    EXPECT_TRUE(WellFormed(body)) << body;
    const auto request = nlohmann::json::parse(testsupport::ElementText(body, "request"));
    EXPECT_TRUE(request["number"].get<std::string>().starts_with("LY\"<&>9")) << request;
  }
  EXPECT_THAT(lookup.out, HasSubstr("bill type 006 LY\"<&>9-RK: {\"found\":false}"));
}

// An ERP that does not answer a query: the failure's text on the bill's
// line, exit 1.
TEST_F(LookupEnvelopeTest, AQueryWithoutAnAnswerFails) {
  erp_.SetAnswer(std::string(testsupport::kErpBillPath), 500,
                 testsupport::SoapFault("no such operation"));
  const ProgramRun lookup = Ctl({"lookup", "2", "2001"});
  EXPECT_EQ(lookup.status, 1);
  EXPECT_THAT(lookup.out, HasSubstr(std::string("bill type 006 ") + kReceipt +
                                    ": failed: the answer holds no queryScmBillDataReturn: "));
  EXPECT_THAT(lookup.out, HasSubstr("no such operation"));
  // A document with no bill to ask about is no success either.
  const ProgramRun none = Ctl({"lookup", "2", "999999"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.err, HasSubstr("bigpartUse 999999: no bill to ask the ERP about"));
}

// resolve waits for a batch run that holds the lock, as sync does, then
// records; with nothing in doubt it ends with status 1 and changes nothing.
TEST_F(LookupEnvelopeTest, ResolveWaitsForTheRunLockThenRecords) {
  // An answer without a verdict leaves the receipts of 2001 in doubt.
  erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                 testsupport::ImportBillAnswer(R"({"status":null})"));
  ASSERT_EQ(Ctl({"sync", "2", "2001"}).status, 1);
  const std::string journal = testsupport::ReadFile(Journal());

  // Nothing in doubt for another document: exit 1, nothing changed but the
  // run's own "open" line.
  const ProgramRun nothing = Ctl({"resolve", "1", "1001", "held"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_THAT(nothing.err, HasSubstr("nothing in doubt for bigpartlaid 1001\n"));
  const ProgramRun no_bill = Ctl({"resolve", "2", "2001", "held", "--bill", "LY-NONE"});
  EXPECT_EQ(no_bill.status, 1);
  EXPECT_THAT(no_bill.err,
              HasSubstr("nothing in doubt for bigpartUse 2001 with bill number LY-NONE\n"));
  std::string after = testsupport::ReadFile(Journal());
  EXPECT_EQ(after.substr(0, journal.size()), journal);
  EXPECT_THAT(after.substr(journal.size()), Not(HasSubstr("R1\t")));
  EXPECT_THAT(after.substr(journal.size()), Not(HasSubstr("\taccepted\t")));

  // The batch holds the lock while the ERP takes its time over its first
  // material.
  const std::string easync = testsupport::StageProgram("easync", dir_.path());
  auto materials = std::make_shared<std::atomic<int>>(0);
  erp_.SetHandler(std::string(testsupport::kErpMaterialPath),
                  [materials](const testsupport::RecordedRequest&) {
                    const bool first = materials->fetch_add(1) == 0;
                    return testsupport::ErpAnswer{
                        200, testsupport::SynMaterialAnswer(R"({"success":"1","message":"ok"})"),
                        first ? milliseconds(2000) : milliseconds(0)};
                  });
  testsupport::StartedProgram batch(easync, {});
  ASSERT_TRUE(testsupport::WaitFor([&] { return materials->load() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun resolve = Ctl({"resolve", "2", "2001", "held", "--bill", kReceipt1});
  const auto waited = std::chrono::steady_clock::now() - start;
  const ProgramRun run = batch.Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(materials->load(), 1);
  EXPECT_EQ(resolve.status, 0) << resolve.err;
  EXPECT_GE(waited, milliseconds(1000));
  // Recorded after the batch's last entry.
  after = testsupport::ReadFile(Journal());
  EXPECT_LT(after.rfind("\tparts\t"), after.find("R1\t")) << after;
  EXPECT_THAT(resolve.err, Not(HasSubstr("another run")));
  EXPECT_THAT(resolve.out, HasSubstr(std::string("held: bill type 006 ") + kReceipt1));
  EXPECT_THAT(resolve.out, Not(HasSubstr(std::string("held: bill type 006 ") + kReceipt + " ")));
  // The other receipt is still in doubt: the document is not recorded.
  EXPECT_THAT(resolve.out, HasSubstr("bigpartUse 2001 is not recorded: bill type 006 (" +
                                     std::string(kReceipt) + ") was sent at "));
  EXPECT_EQ(Select("SELECT issync FROM bigpartUse WHERE id = 2001"), (Rows{{"0"}}));

  // The other receipt held too: nothing is sent, the issue bill is left.
  const ProgramRun rest = Ctl({"resolve", "2", "2001", "held"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_THAT(rest.out,
              HasSubstr(std::string("left for the next sync: bill type 100 ") + kIssueBill + "\n"));
  EXPECT_EQ(Bodies(testsupport::kErpBillPath).size(), 1U);
}

}  // namespace
