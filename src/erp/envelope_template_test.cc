#include "erp/envelope_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace erp {
namespace {

// What filling means: one pass over the whole text per placeholder, in order,
// each value escaped.
std::string ByPasses(std::string text, const std::vector<std::string_view>& placeholders,
                     const std::vector<std::string_view>& values) {
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    text = base::ReplaceAll(text, placeholders[i], XmlEscape(values[i]));
  }
  return text;
}

const std::vector<std::string_view> kThree = {"first?", "second?", "third?"};

TEST(EnvelopeTemplateTest, FillsLikeOnePassPerPlaceholder) {
  struct Case {
    const char* text;
    std::vector<std::string_view> values;
    const char* expected;
  } cases[] = {
      {"<a>first?</a><b>second?</b><c>third?</c>", {"1", "2", "3"}, "<a>1</a><b>2</b><c>3</c>"},
      // Twice, not at all, at both ends of the text.
      {"first?<x>first?</x>third?", {"1", "2", "3"}, "1<x>1</x>3"},
      {"<none/>", {"1", "2", "3"}, "<none/>"},
      // Escaped once, wherever the value lands.
      {"<a>first?</a>", {"a&b<c>", "", ""}, "<a>a&amp;b&lt;c&gt;</a>"},
      // A later placeholder inside a value receives its value, escaped.
      {"<a>first?</a>", {"x second? y", "<2>", ""}, "<a>x &lt;2&gt; y</a>"},
      {"<a>first?</a>", {"second?", "third?", "&"}, "<a>&amp;</a>"},
      // An earlier one, or the value's own, stays.
      {"<a>first?</a><b>third?</b>",
       {"first?", "", "second?first?"},
       "<a>first?</a><b>second?first?</b>"},
      // A value and the text beside its slot make a later placeholder.
      {"<a>sefirst?</a>", {"cond?", "2", ""}, "<a>2</a>"},
      {"<a>first?ird?</a>", {"th", "", "3"}, "<a>3</a>"},
      // Two values side by side make one.
      {"<a>first?second?</a>", {"thi", "rd?", "3"}, "<a>3</a>"},
      // A value's question mark alone changes nothing.
      {"<a>first?</a><b>second?</b>", {"what?", "second", ""}, "<a>what?</a><b>second</b>"},
  };
  for (const Case& c : cases) {
    const EnvelopeTemplate t(c.text, kThree);
    EXPECT_EQ(t.Fill(c.values), c.expected) << c.text;
    EXPECT_EQ(t.Fill(c.values), ByPasses(c.text, kThree, c.values)) << c.text;
  }
}

// Every value built from pieces of the placeholders, in every slot, against
// the passes: the one pass must never be taken where they would differ.
TEST(EnvelopeTemplateTest, AgreesWithThePassesForValuesMadeOfPlaceholderPieces) {
  const std::vector<std::string_view> pieces = {"",   "first?", "second?", "third?", "thi", "rd?",
                                                "se", "cond?",  "?",       "&<>",    "fir", "st"};
  const char* texts[] = {
      "<a>first?</a><b>second?</b><c>third?</c>",
      "<x>third?</x>first?\n<y>second?</y>",  // out of order
      "first?second?third?",                  // side by side
      "<a>sefirst?</a><b>ird?second?</b>",    // beside letters of a placeholder
      "<a>first?</a>",                        // later ones absent
  };
  int compared = 0;
  for (const char* text : texts) {
    const EnvelopeTemplate t(text, kThree);
    for (std::string_view a : pieces) {
      for (std::string_view b : pieces) {
        for (std::string_view c : pieces) {
          const std::string first = std::string(a) + std::string(b);
          const std::vector<std::string_view> values = {first, b, std::string_view(c)};
          ASSERT_EQ(t.Fill(values), ByPasses(text, kThree, values))
              << text << " | " << first << " | " << b << " | " << c;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 5 * 12 * 12 * 12);
}

TEST(EnvelopeTemplateTest, WrongNumberOfValuesYieldsNothing) {
  const EnvelopeTemplate t("<a>first?</a>", kThree);
  EXPECT_EQ(t.Fill(std::vector<std::string_view>{"1", "2"}), "");
  EXPECT_EQ(t.Fill(std::vector<std::string_view>{"1", "2", "3"}), "<a>1</a>");
}

TEST(EnvelopeTemplateTest, XmlEscapeReplacesTheThreeMarkupCharacters) {
  EXPECT_EQ(XmlEscape(""), "");
  EXPECT_EQ(XmlEscape("plain \"text\" 'here'"), "plain \"text\" 'here'");
  EXPECT_EQ(XmlEscape("&&<<>>"), "&amp;&amp;&lt;&lt;&gt;&gt;");
  EXPECT_EQ(XmlEscape("a&amp;b"), "a&amp;amp;b");
  EXPECT_EQ(XmlEscape("<a href='x&y'>>z&"), "&lt;a href='x&amp;y'&gt;&gt;z&amp;");
  EXPECT_EQ(XmlEscape(std::string_view("x\0<", 3)), std::string("x\0&lt;", 6));
  std::string out = "kept ";
  AppendXmlEscaped(out, "<b>");
  EXPECT_EQ(out, "kept &lt;b&gt;");
}

}  // namespace
}  // namespace erp
