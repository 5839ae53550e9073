// The material push call against the in-process ERP on 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "erp/answer.h"
#include "erp/envelope.h"
#include "erp/login.h"
#include "erp/material_push.h"
#include "tests/support/fake_erp.h"

namespace erp {
namespace {

using testsupport::FakeErp;
using testsupport::kErpMaterialPath;
using testsupport::SynMaterialAnswer;

// What one push left on each stream. The tests read them apart: the material's JSON line is
// expected on err, and the text of a failed decode on out.
struct PushOutput {
  std::string out, err;
};

EASLoginInfo push_user;  // the login record of the next call

// Makes one push with a sink and a client of its own, so the captured text belongs to this call
// alone. Both strings in o are overwritten, not appended to, which lets a test pass the same
// PushOutput to several calls. The session id is a fixed text, so no login request precedes the
// push and the request counts below start at the push itself.
base::Error PushCaptured(const Parts& parts, std::string_view url, PushOutput& o) {
  base::Sink sink;
  const Client client(push_user, ClientSettings{}, sink);
  base::Error err = EASWebServicInsertParts(client, "SESSION-1", parts, url);
  o.out = sink.Text(base::Sink::kOut);
  o.err = sink.Text(base::Sink::kErr);
  return err;
}

class ErpMaterialPushTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { erp_ = new FakeErp; }
  static void TearDownTestSuite() { delete erp_; }
  // The server lives for the whole suite, so what an earlier test recorded must go before this one
  // counts its requests. The login record is rebuilt too, since it is a global that PushCaptured
  // reads.
  void SetUp() override {
    erp_->Clear();
    push_user = EASLoginInfo{"alice", "pw", "eas", "RENK", "L2", "1", erp_->base_url()};
  }
  static FakeErp* erp_;
  // The name carries an ampersand to exercise the escaping, and the empty fourth value must still
  // appear in the JSON as an empty "model" member.
  const Parts pump_{"A-1", "Pump & Seal", "G1", "", "PCS", 0, "K"};
};
FakeErp* ErpMaterialPushTest::erp_ = nullptr;

TEST_F(ErpMaterialPushTest, SendsTheMaterialAsJsonInTheEnvelope) {
  erp_->SetAnswer(std::string(kErpMaterialPath), 200, SynMaterialAnswer(R"({"success":"1"})"));
  PushOutput o;
  const base::Error err = PushCaptured(pump_, "", o);
  ASSERT_TRUE(err.ok()) << err.text();

  // Seven members in order; & escaped so the envelope stays well-formed.
  const std::string json =
      R"({"materialNumber":"A-1","materialName":"Pump \u0026 Seal","materialGroup":"G1",)"
      R"("model":"","baseUnit":"PCS","status":0,"kaClass":"K"})";
  EXPECT_EQ(o.err, json + "\n");
  EXPECT_EQ(o.out, "");
  const auto reqs = erp_->requests();
  ASSERT_EQ(reqs.size(), 1U);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/ormrpc/services/WSSynMasterDataFacade?wsdl");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(reqs[0].Header("SOAPAction"), "application/soap+xml");
  // The expected body comes from the same envelope builder the call uses, so this checks the
  // operation name and the values filled in, not the wording of the template.
  EXPECT_EQ(reqs[0].body, Envelopes().ReplaceStrWebSevice(
                              "InsertParts", {.SessionId = "SESSION-1", .strJson = json}));
  // The answer decoder serves only as an XML check on the request here; what it puts into parsed
  // is not looked at.
  Response parsed;
  EXPECT_TRUE(DecodeResponse(reqs[0].body, parsed).ok());
}

TEST_F(ErpMaterialPushTest, GoesToTheExplicitEndpointWhenGiven) {
  auto other = std::make_unique<FakeErp>();
  other->SetAnswer(std::string(kErpMaterialPath), 200, SynMaterialAnswer(R"({"success":"1"})"));
  // Both servers accept the material, so a push to the wrong one would still succeed. Only the
  // request counts tell the two apart.
  erp_->SetAnswer(std::string(kErpMaterialPath), 200, SynMaterialAnswer(R"({"success":"1"})"));
  PushOutput o;
  EXPECT_TRUE(PushCaptured(pump_, other->base_url(), o).ok());
  EXPECT_EQ(other->requests().size(), 1U);
  EXPECT_TRUE(erp_->requests().empty());
  // An explicit endpoint holds for its own call: the next push without one goes back to the login
  // record's URL, and the other server's count stays at 1.
  EXPECT_TRUE(PushCaptured(pump_, "", o).ok());
  EXPECT_EQ(erp_->requests().size(), 1U);
  EXPECT_EQ(other->requests().size(), 1U);
}

TEST_F(ErpMaterialPushTest, JudgesTheVerdict) {
  const std::string open =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soapenv:Body>";
  // Held in a variable because it is both the body served and the failure text expected back.
  const std::string fault = testsupport::SoapFault("session expired");
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Kept apart from message because a rejection without a message fails with an empty text; the
    // text alone could not tell it from success.
    bool fails;
    std::string message;  // the failure's text
    const char* out;      // a part of the one line on standard output; "" for none
  } cases[] = {
      // "0" is a rejection with the ERP's message.
      {"rejected", 200, SynMaterialAnswer(R"({"success":"0","message":"物料已存在"})"), true,
       "物料已存在", ""},
      {"rejected without message", 200, SynMaterialAnswer(R"({"success":"0"})"), true, "", ""},
      // Of the texts only exactly "0" rejects: any other text is success.
      {"one", 200, SynMaterialAnswer(R"({"success":"1","message":"ok"})"), false, "", ""},
      {"two zeros", 200, SynMaterialAnswer(R"({"success":"00"})"), false, "", ""},
      {"empty text", 200, SynMaterialAnswer(R"({"success":""})"), false, "", ""},
      {"blank and zero", 200, SynMaterialAnswer(R"({"success":" 0"})"), false, "", ""},
      // Numbers and booleans by their value: zero and false refuse.
      {"number zero", 200, SynMaterialAnswer(R"({"success":0,"message":"M"})"), true, "M", ""},
      {"number one", 200, SynMaterialAnswer(R"({"success":1,"message":"M"})"), false, "", ""},
      {"false", 200, SynMaterialAnswer(R"({"success":false,"message":"M"})"), true, "M", ""},
      {"true", 200, SynMaterialAnswer(R"({"success":true})"), false, "", ""},
      // Null, an array or an object is no verdict: the whole answer body.
      {"null", 200, SynMaterialAnswer(R"({"success":null,"message":"M"})"), true,
       SynMaterialAnswer(R"({"success":null,"message":"M"})"), ""},
      {"array", 200, SynMaterialAnswer(R"({"success":[],"message":"M"})"), true,
       SynMaterialAnswer(R"({"success":[],"message":"M"})"), ""},
      {"object", 200, SynMaterialAnswer(R"({"success":{},"message":"M"})"), true,
       SynMaterialAnswer(R"({"success":{},"message":"M"})"), ""},
      // No "success": the whole answer body is the message, nothing printed.
      {"no success member", 200, SynMaterialAnswer(R"({"message":"M"})"), true,
       SynMaterialAnswer(R"({"message":"M"})"), ""},
      {"plain text return", 200, SynMaterialAnswer("saved"), true, SynMaterialAnswer("saved"), ""},
      {"fault with 500", 500, fault, true, fault, ""},
      {"empty body", 200, "", true, "", "EOF\n"},
      // Decoding fails after the verdict: judged from what was decoded.
      {"broken after the verdict", 200,
       open + "<synMaterialResponse><synMaterialReturn>{\"success\":\"0\",\"message\":\"M\"}"
              "</synMaterialReturn></synMaterialResponse><x>&nope;",
       true, "M", "undefined entity"},
  };
  // Each row pushes the same material, and the JSON line is written whatever the answer turns out
  // to be, so one expected line serves the whole table.
  const std::string json_line = Encode(pump_) + "\n";
  for (const Case& c : cases) {
    erp_->SetAnswer(std::string(kErpMaterialPath), c.status, c.body);
    PushOutput o;
    const base::Error err = PushCaptured(pump_, "", o);
    EXPECT_EQ(!err.ok(), c.fails) << c.name << ": " << err.text();
    // An exact comparison, also for the accepted rows: the "one" row's answer carries "ok", yet
    // the error text must stay empty.
    EXPECT_EQ(err.text(), c.message) << c.name;
    EXPECT_EQ(o.err, json_line) << c.name;
    if (*c.out == '\0') {
      EXPECT_EQ(o.out, "") << c.name;
    } else {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << c.name << ": " << o.out;
      // The first newline must also be the last character, which proves a single line: for "EOF\n"
      // both sides are 3.
      EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << c.name << ": one line: " << o.out;
    }
  }
}

}  // namespace
}  // namespace erp
