// The shared answer writer: both layouts carry the same lines, and texts are
// escaped wherever they land.

#include "answers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace eas_sim {
namespace {

// The indented answer with every line's indentation and line feed removed.
std::string Joined(const std::string& indented) {
  std::string out;
  size_t begin = 0;
  while (begin < indented.size()) {
    size_t end = indented.find('\n', begin);
    if (end == std::string::npos) end = indented.size();
    const size_t text = indented.find_first_not_of(' ', begin);
    if (text < end) out.append(indented, text, end - text);
    begin = end + 1;
  }
  return out;
}

struct Writer {
  const char* name;
  std::function<std::string(Layout)> write;
};

const Writer kWriters[] = {
    {"login", [](Layout l) { return LoginAnswer("S<1>", "a&b", l); }},
    {"material", [](Layout l) { return MaterialAnswer(R"({"success":"1"})", l); }},
    {"bill", [](Layout l) { return BillAnswer(R"({"status":"0"})", l); }},
    {"bill query", [](Layout l) { return QueryBillAnswer(R"({"found":false})", l); }},
    {"material query", [](Layout l) { return QueryMaterialAnswer(R"({"found":true})", l); }},
    {"fault", [](Layout l) { return FaultAnswer("soapenv:Server", "it's <down>", l); }},
};

TEST(Answers, CompactIsTheIndentedAnswerOnOneLine) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    const std::string indented = w.write(Layout::kIndented);
    const std::string compact = w.write(Layout::kCompact);
    EXPECT_TRUE(indented.ends_with("</soapenv:Body>\n</soapenv:Envelope>\n")) << indented;
    EXPECT_TRUE(indented.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << indented;
    // A line deeper in the tree is indented by one more blank than its parent.
    EXPECT_NE(indented.find("\n <soapenv:Body>\n  <"), std::string::npos) << indented;
    EXPECT_EQ(compact.find('\n'), std::string::npos) << compact;
    EXPECT_EQ(compact, Joined(indented));
  }
}

TEST(Answers, TextsAreEscapedWhereTheyLand) {
  const std::string login = LoginAnswer("S<1>", "a&b", Layout::kCompact);
  EXPECT_NE(login.find(">S&lt;1&gt;</sessionId>"), std::string::npos) << login;
  EXPECT_NE(login.find(">a&amp;b</userName>"), std::string::npos) << login;
  const std::string material = MaterialAnswer(R"({"m":"x"})", Layout::kCompact);
  EXPECT_NE(material.find(">{&quot;m&quot;:&quot;x&quot;}</synMaterialReturn>"), std::string::npos)
      << material;
  const std::string fault = FaultAnswer("a<b", "it's", Layout::kCompact);
  EXPECT_NE(fault.find("<faultcode>a&lt;b</faultcode><faultstring>it&apos;s</faultstring>"),
            std::string::npos)
      << fault;
}

TEST(Answers, XmlEscape) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain 物料", "plain 物料"},             // bytes above 0x7f pass as they are
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},  // all five, each once
      {"&amp;", "&amp;amp;"},                   // an entity is text, escaped again
  };
  for (const Case& c : cases) EXPECT_EQ(XmlEscape(c.in), c.want) << c.in;
  // A NUL byte is not an end of the text.
  EXPECT_EQ(XmlEscape(std::string_view("a\0<", 3)), std::string("a\0&lt;", 6));
}

}  // namespace
}  // namespace eas_sim
