// Documents in doubt with the built easyncctl, against the demo's issue 2001
// (zero-stock receipts, then the issue bill) on the real MariaDB: an ERP that
// holds its answer past EasTimeout, one that closes the connection once it
// has read the request, one that answers with a null status (no verdict), and
// a process killed while the ERP holds the answer each leave the document in
// doubt. The next sync is refused and sends nothing, `pending` lists it,
// --force sends it, and a verdict settles it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/closing_erp.h"
#include "tests/support/fake_erp.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"
#include "tests/support/settings_files.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProgramRun;
using testsupport::RecordedRequest;

class InDoubtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create(
        "indoubt", testsupport::DemoFile("schema.sql") + testsupport::DemoFile("data.sql") +
                       testsupport::DemoFile("apisql.sql"));
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-DOUBT-1"));
    Accept();
    program_ = testsupport::StageProgram("easyncctl", dir_.path());
    WriteConf(erp_.base_url(), 20);
  }

  void Accept(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                   testsupport::ImportBillAnswer(R"({"status":"0"})"), delay);
  }

  void WriteConf(const std::string& url, int timeout_s) {
    testsupport::WriteSettings(dir_.path(), *schema_, url, timeout_s);
  }

  ProgramRun Ctl(const std::vector<std::string>& args) {
    return testsupport::RunProgram(program_, args);
  }

  // The bill types the loopback ERP received, in order.
  std::vector<std::string> Bills() const {
    std::vector<std::string> types;
    for (const RecordedRequest& r : erp_.requests()) {
      if (r.path == testsupport::kErpBillPath) {
        types.push_back(testsupport::ElementText(r.body, "billType"));
      }
    }
    return types;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestSchema> schema_;
  testsupport::FakeErp erp_;
  std::string program_;
};

TEST_F(InDoubtTest, NoVerdictHoldsTheDocumentUntilForced) {
  testsupport::ClosingErp closing;
  struct Case {
    const char* name;
    std::function<void()> run;  // the sync that ends without a verdict
  } cases[] = {
      {"past EasTimeout",
       [&] {
         Accept(std::chrono::milliseconds(4000));
         WriteConf(erp_.base_url(), 1);
         const ProgramRun r = Ctl({"sync", "2", "2001"});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_THAT(r.err, HasSubstr("Operation timed out"));
       }},
      {"connection closed after the request",
       [&] {
         WriteConf(closing.base_url(), 20);
         const ProgramRun r = Ctl({"sync", "2", "2001"});
         EXPECT_EQ(r.status, 1) << r.err;
       }},
      {"an answer whose status is null",
       [&] {
         erp_.SetAnswer(std::string(testsupport::kErpBillPath), 200,
                        testsupport::ImportBillAnswer(R"({"status":null})"));
         WriteConf(erp_.base_url(), 20);
         const ProgramRun r = Ctl({"sync", "2", "2001"});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_THAT(r.err, HasSubstr(R"({"status":null})"));
       }},
      {"killed while the ERP holds the answer",
       [&] {
         Accept(std::chrono::milliseconds(20000));
         testsupport::StartedProgram p(program_, {"sync", "2", "2001"});
         for (int i = 0; i < 3000 && Bills().empty(); ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }
         ASSERT_EQ(Bills().size(), 1U);
         ASSERT_TRUE(p.Signal(SIGKILL));
         EXPECT_EQ(p.Wait().status, 128 + SIGKILL);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(schema_->Exec("UPDATE bigpartUse SET issync = 0, msg = NULL WHERE id = 2001").ok());
    c.run();
    erp_.Clear();
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-DOUBT-1"));
    Accept();
    WriteConf(erp_.base_url(), 20);

    // Refused, naming the bills and how to check; nothing sent, also not
    // under another spelling of the key.
    const ProgramRun again = Ctl({"sync", "2", "2001"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, HasSubstr("bigpartUse 2001 (issue) is in doubt: nothing was sent."));
    EXPECT_THAT(again.err, HasSubstr("bill type 006 (LY20240508-003-RK,LY20240508-003-RK-1) was "
                                     "sent at "));
    EXPECT_THAT(again.err, HasSubstr("Ask the ERP with: easyncctl lookup 2 2001; then record what "
                                     "it holds with: easyncctl resolve 2 2001 held (or absent)"));
    EXPECT_EQ(Ctl({"sync", "2", "02001"}).status, 2);
    EXPECT_TRUE(Bills().empty());

    const ProgramRun pending = Ctl({"pending"});
    EXPECT_EQ(pending.status, 0) << pending.err;
    EXPECT_THAT(pending.out, HasSubstr("in doubt: bigpartUse 2001 bill type 006 "
                                       "(LY20240508-003-RK,LY20240508-003-RK-1) sent "));
    const ProgramRun json = Ctl({"pending", "--json"});
    const auto doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["in_doubt"].size(), 1U) << json.out;
    EXPECT_EQ(doc["in_doubt"][0]["key"], "2001");

    // Forced, it is sent whole; the verdict settles it.
    const ProgramRun forced = Ctl({"sync", "--force", "2", "2001"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(Bills(), (std::vector<std::string>{"006", "100"}));
    EXPECT_THAT(Ctl({"pending"}).out, Not(HasSubstr("in doubt:")));
    erp_.Clear();
    erp_.SetAnswer(std::string(testsupport::kErpLoginPath), 200,
                   testsupport::LoginAnswer("SESSION-DOUBT-1"));
    Accept();
    // The next case sends the same bill numbers as a new document: the ERP
    // stand-in forgot them, so the ledger must too (it would leave them out
    // as accepted before).
    std::filesystem::remove(dir_.path() + "runtime/easync.journal");
  }
  EXPECT_EQ(closing.closed().size(), 1U);
}

// The ERP accepted the zero-stock receipts and refused the issue bill: the
// next sync sends only the issue bill, and preview says which it leaves out.
TEST_F(InDoubtTest, ARetrySendsOnlyTheBillsNotYetAccepted) {
  erp_.SetHandler(std::string(testsupport::kErpBillPath), [](const RecordedRequest& r) {
    const bool issue = testsupport::ElementText(r.body, "billType") == "100";
    return testsupport::ErpAnswer{
        200, testsupport::ImportBillAnswer(
                 issue ? R"({"status":"1","billErrors":[{"errorMsgs":["库存不足"]}]})"
                       : R"({"status":"0"})")};
  });
  EXPECT_EQ(Ctl({"sync", "2", "2001"}).status, 1);
  EXPECT_EQ(Bills(), (std::vector<std::string>{"006", "100"}));
  const ProgramRun preview = Ctl({"preview", "2", "2001"});
  EXPECT_THAT(preview.out, HasSubstr("1/2 bill type 006: bills LY20240508-003-RK, "
                                     "LY20240508-003-RK-1 (left out: accepted by the ERP "));
  EXPECT_EQ(Bills().size(), 2U);  // preview sends nothing
  const ProgramRun second = Ctl({"sync", "2", "2001"});
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.out, HasSubstr("left out, accepted by the ERP before: bigpartUse 2001 (bill "
                                    "type 006: LY20240508-003-RK,LY20240508-003-RK-1)"));
  EXPECT_EQ(Bills(), (std::vector<std::string>{"006", "100", "100"}));
}

}  // namespace
