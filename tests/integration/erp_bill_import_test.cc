// The bill import call against the in-process ERP on 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "erp/bill_import.h"
#include "erp/envelope.h"
#include "erp/login.h"
#include "tests/support/fake_erp.h"

namespace erp {
namespace {

using testsupport::FakeErp;
using testsupport::ImportBillAnswer;
using testsupport::kErpBillPath;

struct Output {
  std::string out, err;
};

constexpr const char* kBills = R"([{"billNumber":"B-1","note":"a \u0026 b"}])";

EASLoginInfo user;  // the login record of the next call

base::Error ImportCaptured(Output& o, Delivery* delivery = nullptr) {
  base::Sink sink;
  const Client client(user, ClientSettings{}, sink);
  base::Error err = EASWebServicInsertPartsuselaid(client, "SESSION-1", kBills, "006", delivery);
  o.out = sink.Text(base::Sink::kOut);
  o.err = sink.Text(base::Sink::kErr);
  return err;
}

class ErpBillImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { erp_ = new FakeErp; }
  static void TearDownTestSuite() { delete erp_; }
  void SetUp() override {
    erp_->Clear();
    user = EASLoginInfo{"alice", "pw", "eas", "RENK", "L2", "1", erp_->base_url()};
  }
  static FakeErp* erp_;
};
FakeErp* ErpBillImportTest::erp_ = nullptr;

TEST_F(ErpBillImportTest, PostsTheBillsToTheLoginRecordsUrl) {
  erp_->SetAnswer(std::string(kErpBillPath), 200, ImportBillAnswer(R"({"status":"0"})"));
  Output o;
  const base::Error err = ImportCaptured(o);
  ASSERT_TRUE(err.ok()) << err.text();
  const auto reqs = erp_->requests();
  ASSERT_EQ(reqs.size(), 1U);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/ormrpc/services/WSSCMWebServiceFacade?wsdl");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(reqs[0].Header("SOAPAction"), "application/soap+xml");
  EXPECT_EQ(reqs[0].body, Envelopes().ReplaceStrWebSevice(
                              "InsertPartsuselaidStr",
                              {.SessionId = "SESSION-1", .strJson = kBills, .billType = "006"}));
  EXPECT_NE(reqs[0].body.find(">006</billType>"), std::string::npos);
  EXPECT_NE(reqs[0].body.find(">2</billStatus>"), std::string::npos);
}

TEST_F(ErpBillImportTest, JudgesTheVerdict) {
  const std::string open =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soapenv:Body>";
  const std::string fault = testsupport::SoapFault("session expired");
  const std::string no_status = ImportBillAnswer(R"({"billErrors":[]})");
  const std::string sentence = ImportBillAnswer("import done");
  const std::string cut = open + "<importBillResponse><importBillReturn>{\"status\":\"0\"}";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool fails;
    std::string message;
    std::string out;  // standard output, exactly
    std::string err;  // standard error, exactly
    Delivery delivery = Delivery::kVerdict;
  } cases[] = {
      // "0" as a JSON string is the one success; R is printed first.
      {"imported", 200, ImportBillAnswer(R"({"status":"0"})"), false, "", "{\"status\":\"0\"}\n",
       ""},
      // The number 0 is no success; without billErrors the message is R.
      {"number zero", 200, ImportBillAnswer(R"({"status":0})"), true, R"({"status":0})",
       "{\"status\":0}\n", ""},
      {"first error message", 200,
       ImportBillAnswer(R"({"status":"1","billErrors":[{"errorMsgs":["E1","E2"]},)"
                        R"({"errorMsgs":["E3"]}]})"),
       true, "E1",
       R"({"status":"1","billErrors":[{"errorMsgs":["E1","E2"]},{"errorMsgs":["E3"]}]})"
       "\n",
       ""},
      {"empty billErrors", 200, ImportBillAnswer(R"({"status":"1","billErrors":[]})"), true,
       R"({"status":"1","billErrors":[]})", "{\"status\":\"1\",\"billErrors\":[]}\n", ""},
      {"message not a string", 200,
       ImportBillAnswer(R"({"status":"1","billErrors":[{"errorMsgs":[5,"E2"]}]})"), true,
       R"({"status":"1","billErrors":[{"errorMsgs":[5,"E2"]}]})",
       "{\"status\":\"1\",\"billErrors\":[{\"errorMsgs\":[5,\"E2\"]}]}\n", ""},
      {"empty status text", 200, ImportBillAnswer(R"({"status":""})"), true, R"({"status":""})",
       "{\"status\":\"\"}\n", ""},
      // A status that is null, an array or an object is no verdict: printed
      // and failed as a refusal, but the ERP may hold the bills.
      {"null status", 200,
       ImportBillAnswer(R"({"status":null,"billErrors":[{"errorMsgs":["E1"]}]})"), true, "E1",
       R"({"status":null,"billErrors":[{"errorMsgs":["E1"]}]})"
       "\n",
       "", Delivery::kNoVerdict},
      {"array status", 200, ImportBillAnswer(R"({"status":["0"]})"), true, R"({"status":["0"]})",
       "{\"status\":[\"0\"]}\n", "", Delivery::kNoVerdict},
      {"object status", 200, ImportBillAnswer(R"({"status":{}})"), true, R"({"status":{}})",
       "{\"status\":{}}\n", "", Delivery::kNoVerdict},
      // No "status": R on standard output, the whole body on standard error.
      {"no status", 200, no_status, true, no_status, "{\"billErrors\":[]}\n", no_status + "\n",
       Delivery::kNoVerdict},
      {"not JSON", 200, sentence, true, sentence, "import done\n", sentence + "\n",
       Delivery::kNoVerdict},
      // No verdict at all is no import (the fault counted as success before).
      {"fault with 500", 500, fault, true, fault, "", "", Delivery::kNoVerdict},
      {"empty return", 200, ImportBillAnswer(""), true, ImportBillAnswer(""), "", "",
       Delivery::kNoVerdict},
      // Decoding failed before the return element ended.
      {"cut before the verdict", 200, cut, true, cut, "", "", Delivery::kNoVerdict},
  };
  for (const Case& c : cases) {
    erp_->SetAnswer(std::string(kErpBillPath), c.status, c.body);
    Output o;
    Delivery delivery = Delivery::kNotSent;
    const base::Error err = ImportCaptured(o, &delivery);
    EXPECT_EQ(!err.ok(), c.fails) << c.name << ": " << err.text();
    EXPECT_EQ(err.text(), c.message) << c.name;
    EXPECT_EQ(static_cast<int>(delivery), static_cast<int>(c.delivery)) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    if (c.name == std::string("cut before the verdict")) {
      // Only the decoding failure, on a line of its own.
      EXPECT_NE(o.out.find("xml: "), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
    } else {
      EXPECT_EQ(o.out, c.out) << c.name;
    }
  }
}

}  // namespace
}  // namespace erp
