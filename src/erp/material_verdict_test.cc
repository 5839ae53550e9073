#include "erp/material_verdict.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "erp/json.h"

namespace erp {
namespace {

constexpr std::string_view kMaterialBody = "<the whole answer>";

// The same object with a first member no quick reading takes (an array), so
// that it goes through the full parser.
std::string ThroughTheParser(const std::string& object) {
  return "{\"pad\":[1]," + object.substr(1);
}

TEST(MaterialVerdictTest, JudgesSuccessByItsValue) {
  struct Case {
    std::string ret;
    bool refused;
    std::string text;  // the failure text when refused
  } cases[] = {
      // Texts keep their meaning: only exactly "0" refuses.
      {R"({"success":"0","message":"no"})", true, "no"},
      {R"({"success":"0"})", true, ""},
      {R"({"success":"1"})", false, ""},
      {R"({"success":"00"})", false, ""},
      {R"({"success":""})", false, ""},
      {R"({"success":" 0","message":"no"})", false, ""},
      {R"({"success":"false","message":"no"})", false, ""},  // a text, not a boolean
      // Numbers: zero refused (it used to count as accepted), others accepted.
      {R"({"success":0,"message":"no"})", true, "no"},
      {R"({"success":-0,"message":"no"})", true, "no"},
      {R"({"success":0.0,"message":"no"})", true, "no"},
      {R"({"success":1,"message":"ok"})", false, ""},
      {R"({"success":-1})", false, ""},
      {R"({"success":0.5})", false, ""},
      {R"({"success":18446744073709551615})", false, ""},
      // Booleans: false refused with its message, true accepted.
      {R"({"success":false,"message":"no"})", true, "no"},
      {R"({"success":false})", true, ""},
      {R"({"success":true})", false, ""},
      // A message that is not a text gives the empty failure text.
      {R"({"success":0,"message":5})", true, ""},
      {R"({"success":"0","message":null})", true, ""},
      {R"({"success":false,"message":{"m":"no"}})", true, ""},
      // Null, arrays and objects are no verdict: the whole answer.
      {R"({"success":null,"message":"no"})", true, std::string(kMaterialBody)},
      {R"({"success":[],"message":"no"})", true, std::string(kMaterialBody)},
      {R"({"success":["1"]})", true, std::string(kMaterialBody)},
      {R"({"success":{}})", true, std::string(kMaterialBody)},
      {R"({"success":{"a":"1"}})", true, std::string(kMaterialBody)},
      // No "success" at all: the whole answer, as before.
      {R"({"message":"no"})", true, std::string(kMaterialBody)},
      // A later duplicate wins, whatever the types.
      {R"({"success":"1","success":0})", true, ""},
      {R"({"success":0,"success":"1"})", false, ""},
      // A member of another type no longer hides the members after it.
      {R"({"code":200,"success":"0","message":"no"})", true, "no"},
      {R"({"code":200,"success":"1"})", false, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& ret : {c.ret, ThroughTheParser(c.ret)}) {
      const base::Error err = JudgeMaterialReturn(ret, kMaterialBody);
      EXPECT_EQ(!err.ok(), c.refused) << ret;
      EXPECT_EQ(err.text(), c.text) << ret;
    }
  }
}

// Returns that are not a whole object are judged from what was decoded.
TEST(MaterialVerdictTest, JudgesBrokenReturnsByWhatWasDecoded) {
  struct Case {
    std::string ret;
    bool refused;
    std::string text;
  } cases[] = {
      {"", true, std::string(kMaterialBody)},       // no return at all
      {"saved", true, std::string(kMaterialBody)},  // plain text
      {"null", true, std::string(kMaterialBody)},
      {"[{\"success\":\"1\"}]", true, std::string(kMaterialBody)},  // not an object
      {"0", true, std::string(kMaterialBody)},
      // Cut short after the verdict: the verdict stands.
      {R"({"success":"0","message":"no")", true, "no"},
      {R"({"success":false,"message":"no)", true, ""},
      {R"({"success":1,)", false, ""},
      // Cut short inside the verdict: no verdict.
      {R"({"message":"no","success":tr)", true, std::string(kMaterialBody)},
  };
  for (const Case& c : cases) {
    const base::Error err = JudgeMaterialReturn(c.ret, kMaterialBody);
    EXPECT_EQ(!err.ok(), c.refused) << c.ret;
    EXPECT_EQ(err.text(), c.text) << c.ret;
  }
}

// The quick reading and the full parser judge a flat object of texts alike.
TEST(MaterialVerdictTest, QuickReadingAgreesWithTheParser) {
  const std::string rets[] = {R"({"success":"0","message":"no"})",
                              R"({"success":"1"})",
                              R"({ "message" : "m" , "success" : "0" })",
                              R"({"success":"","message":"m"})",
                              R"({"message":"m"})",
                              "{}"};
  for (const std::string& ret : rets) {
    std::map<std::string, std::string> flat;
    ASSERT_TRUE(ScanFlatTextMap(ret, flat)) << ret;  // the quick road takes it
    const base::Error quick = JudgeMaterialReturn(ret, kMaterialBody);
    const base::Error full = JudgeMaterialVerdict(nlohmann::json::parse(ret), kMaterialBody);
    EXPECT_EQ(quick.ok(), full.ok()) << ret;
    EXPECT_EQ(quick.text(), full.text()) << ret;
  }
}

}  // namespace
}  // namespace erp
