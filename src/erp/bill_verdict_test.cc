#include "erp/bill_verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace erp {
namespace {

constexpr std::string_view kBody = "<the whole answer>";

const char* Name(Delivery d) {
  switch (d) {
    case Delivery::kNotSent:
      return "kNotSent";
    case Delivery::kInDoubt:
      return "kInDoubt";
    case Delivery::kVerdict:
      return "kVerdict";
    case Delivery::kNoVerdict:
      return "kNoVerdict";
  }
  return "?";
}

TEST(BillVerdictTest, JudgesStatusByItsType) {
  const std::string kFirstError =
      R"("billErrors":[{"errorMsgs":["E1","E2"]},{"errorMsgs":["E3"]}])";
  struct Case {
    std::string ret;
    Delivery delivery;
    bool imported;
    std::string text;  // the failure text when not imported
  } cases[] = {
      // The one import: the text "0".
      {R"({"status":"0"})", Delivery::kVerdict, true, ""},
      // Error messages beside "0" do not turn the import into a refusal.
      {R"({"status":"0",)" + kFirstError + "}", Delivery::kVerdict, true, ""},
      // A refusal takes the first message of the first bill error...
      {R"({"status":"1",)" + kFirstError + "}", Delivery::kVerdict, false, "E1"},
      // ...and R itself without one.
      {R"({"status":"1"})", Delivery::kVerdict, false, R"({"status":"1"})"},
      // An empty text is no import.
      {R"({"status":""})", Delivery::kVerdict, false, R"({"status":""})"},
      // Texts compare exactly: no number parsing...
      {R"({"status":"00"})", Delivery::kVerdict, false, R"({"status":"00"})"},
      // ...and no trimming.
      {R"({"status":" 0"})", Delivery::kVerdict, false, R"({"status":" 0"})"},
      // The number 0 is not the text "0": a refusal, yet a verdict.
      {R"({"status":0})", Delivery::kVerdict, false, R"({"status":0})"},
      // Nor is a floating zero.
      {R"({"status":0.0})", Delivery::kVerdict, false, R"({"status":0.0})"},
      // A number refuses with the first error message like a text does.
      {R"({"status":1,)" + kFirstError + "}", Delivery::kVerdict, false, "E1"},
      // true is no import: only the text "0" imports.
      {R"({"status":true})", Delivery::kVerdict, false, R"({"status":true})"},
      // false refuses with its message.
      {R"({"status":false,)" + kFirstError + "}", Delivery::kVerdict, false, "E1"},
      // null decides nothing: no verdict, the ERP may hold the bills (it
      // used to count as a refusal); the failure text stays R...
      {R"({"status":null})", Delivery::kNoVerdict, false, R"({"status":null})"},
      // ...or the first error message.
      {R"({"status":null,)" + kFirstError + "}", Delivery::kNoVerdict, false, "E1"},
      // An empty array decides nothing.
      {R"({"status":[]})", Delivery::kNoVerdict, false, R"({"status":[]})"},
      // Nor does an array holding "0": it is no import either.
      {R"({"status":["0"]})", Delivery::kNoVerdict, false, R"({"status":["0"]})"},
      // An empty object decides nothing.
      {R"({"status":{}})", Delivery::kNoVerdict, false, R"({"status":{}})"},
      // Nor does an object holding "0".
      {R"({"status":{"code":"0"}})", Delivery::kNoVerdict, false, R"({"status":{"code":"0"}})"},
      // A later duplicate wins: the import...
      {R"({"status":"1","status":"0"})", Delivery::kVerdict, true, ""},
      // ...and a later null takes the verdict away.
      {R"({"status":"0","status":null})", Delivery::kNoVerdict, false,
       R"({"status":"0","status":null})"},
      // No bill error: R.
      {R"({"status":"1","billErrors":[]})", Delivery::kVerdict, false,
       R"({"status":"1","billErrors":[]})"},
      // A first message that is not a text: R, not the second message.
      {R"({"status":"1","billErrors":[{"errorMsgs":[5,"E2"]}]})", Delivery::kVerdict, false,
       R"({"status":"1","billErrors":[{"errorMsgs":[5,"E2"]}]})"},
      // No message in the first bill error: R.
      {R"({"status":"1","billErrors":[{"errorMsgs":[]}]})", Delivery::kVerdict, false,
       R"({"status":"1","billErrors":[{"errorMsgs":[]}]})"},
      // A bill error that is not an object: R.
      {R"({"status":"1","billErrors":["E1"]})", Delivery::kVerdict, false,
       R"({"status":"1","billErrors":["E1"]})"},
      // billErrors that is not an array: R.
      {R"({"status":"1","billErrors":{"errorMsgs":["E1"]}})", Delivery::kVerdict, false,
       R"({"status":"1","billErrors":{"errorMsgs":["E1"]}})"},
      // A return cut after a whole "0" still imports.
      {R"({"status":"0","billErrors":[)", Delivery::kVerdict, true, ""},
      // A return cut after a whole refusal still refuses, with R.
      {R"({"status":"1","note":"x)", Delivery::kVerdict, false, R"({"status":"1","note":"x)"},
  };
  for (const Case& c : cases) {
    const BillVerdict v = JudgeBillReturn(c.ret, kBody);
    EXPECT_EQ(v.err.ok(), c.imported) << c.ret << ": " << v.err.text();
    EXPECT_EQ(v.err.text(), c.text) << c.ret;
    EXPECT_STREQ(Name(v.delivery), Name(c.delivery)) << c.ret;
    EXPECT_FALSE(v.no_status) << c.ret;
  }
}

// Without any "status", or without a return at all, the failure text is the
// whole answer and nothing says what the ERP did.
TEST(BillVerdictTest, AnAnswerWithoutStatusIsNoVerdict) {
  struct Case {
    std::string ret;
    bool no_status;  // the call then also shows the body on standard error
  } cases[] = {
      // An error message without "status" is no refusal.
      {R"({"billErrors":[{"errorMsgs":["E1"]}]})", true},
      // An empty object.
      {"{}", true},
      // A sentence, not JSON.
      {"import done", true},
      // JSON, but not an object: its "0" is no import.
      {"[\"0\"]", true},
      // Cut inside the value of "status": a part of "0" is no import.
      {R"({"status":"0)", true},
      // Cut before the value of "status".
      {R"({"status":)", true},
      // No return: a SOAP fault, or decoding stopped before the return.
      {"", false},
  };
  for (const Case& c : cases) {
    const BillVerdict v = JudgeBillReturn(c.ret, kBody);
    EXPECT_FALSE(v.err.ok()) << c.ret;
    EXPECT_EQ(v.err.text(), kBody) << c.ret;
    EXPECT_STREQ(Name(v.delivery), Name(Delivery::kNoVerdict)) << c.ret;
    EXPECT_EQ(v.no_status, c.no_status) << c.ret;
  }
}

}  // namespace
}  // namespace erp
