#include "erp/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace erp {
namespace {

TEST(JsonEncodeTest, EscapesTexts) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      // Quotation mark and backslash need a backslash.
      {"a\"b\\c", R"("a\"b\\c")"},
      // Only LF, CR and TAB have short forms; other controls use \u00xx, lower case.
      {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\u0008\u000c\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      // <, > and & never reach the envelope raw.
      {"a<b&c>", R"("a\u003cb\u0026c\u003e")"},
      // DEL, slash, apostrophe and non-ASCII stay as they are.
      {"\x7f/' \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 \xF0\x9F\x98\x80",
       "\"\x7f/' \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 \xF0\x9F\x98\x80\""},
      // The two line separators are escaped, their neighbour U+202A is not.
      // NOLINTNEXTLINE(misc-misleading-bidirectional): U+202A is the point of the row.
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", "\"\\u2028\\u2029\xE2\x80\xAA\""},
      // Each byte outside a valid sequence becomes one U+FFFD.
      {"\xFF", R"("\ufffd")"},
      {"\x80x", R"("\ufffdx")"},
      {"\xE4\xB8"
       "A",
       R"("\ufffd\ufffdA")"},                                 // cut-short sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong form
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(JsonEncodeTest, WritesIntegers) {
  EXPECT_EQ(Encode(int64_t{0}), "0");
  EXPECT_EQ(Encode(int64_t{-42}), "-42");
  EXPECT_EQ(Encode(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Encode(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

struct Line {
  std::string Name;
  int64_t Qty = 0;
  void WriteJson(JsonWriter& w) const {
    w.BeginObject();
    WriteField(w, "name", Name);
    WriteField(w, "qty", Qty);
    w.EndObject();
  }
};

struct Doc {
  std::string Id;
  std::optional<std::vector<Line>> Lines;
  std::vector<Line> Extra;
  Line Head;
  std::map<std::string, std::string> Tags;
  void WriteJson(JsonWriter& w) const {
    w.BeginObject();
    WriteField(w, "id", Id);
    WriteField(w, "lines", Lines);
    WriteField(w, "extra", Extra);
    WriteField(w, "head", Head);
    WriteField(w, "tags", Tags);
    w.EndObject();
  }
};

TEST(JsonEncodeTest, WritesRecordsInFieldOrder) {
  struct Case {
    const char* name;
    Doc doc;
    const char* out;
  } cases[] = {
      // A list never made is null, a made empty list []; zero and "" are written.
      {"empty members", Doc{},
       R"({"id":"","lines":null,"extra":[],"head":{"name":"","qty":0},"tags":{}})"},
      {"lists and nesting",
       Doc{"D1", std::vector<Line>{{"a", 1}, {"b", -2}}, {{"c", 3}}, {"h", 9}, {}},
       R"({"id":"D1","lines":[{"name":"a","qty":1},{"name":"b","qty":-2}],)"
       R"("extra":[{"name":"c","qty":3}],"head":{"name":"h","qty":9},"tags":{}})"},
      {"made but empty list", Doc{"D2", std::vector<Line>{}, {}, {}, {}},
       R"({"id":"D2","lines":[],"extra":[],"head":{"name":"","qty":0},"tags":{}})"},
      // Map keys in byte order: upper case before lower case before non-ASCII.
      {"map order",
       Doc{"", std::nullopt, {}, {}, {{"b", "1"}, {"\xC3\xA9", "2"}, {"a", "3"}, {"Z", "4"}}},
       R"({"id":"","lines":null,"extra":[],"head":{"name":"","qty":0},)"
       "\"tags\":{\"Z\":\"4\",\"a\":\"3\",\"b\":\"1\",\"\xC3\xA9\":\"2\"}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.doc), c.out) << c.name;
  // A top-level list of records is an array.
  EXPECT_EQ(Encode(std::vector<Line>{{"x", 1}, {"y", 2}}),
            R"([{"name":"x","qty":1},{"name":"y","qty":2}])");
  EXPECT_EQ(Encode(std::vector<Line>{}), "[]");
}

TEST(JsonDecodeTest, TextMapKeepsWhatWasDecoded) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string text;
    bool fails;
    Map out;
  } cases[] = {
      {"plain members",
       R"({"success":"0","message":"M"})",
       false,
       {{"success", "0"}, {"message", "M"}}},
      {"escapes decoded", R"({"m":"\u003c\"x\"\n"})", false, {{"m", "<\"x\"\n"}}},
      {"last duplicate wins", R"({"a":"1","a":"2"})", false, {{"a", "2"}}},
      {"null reads as empty text", R"({"a":null,"b":"2"})", false, {{"a", ""}, {"b", "2"}}},
      {"keys with case", R"({"Success":"0"})", false, {{"Success", "0"}}},
      // A non-text member is kept as "" and ends decoding.
      {"number member", R"({"a":"1","success":1,"c":"3"})", true, {{"a", "1"}, {"success", ""}}},
      {"boolean member", R"({"success":true,"c":"3"})", true, {{"success", ""}}},
      {"object member", R"({"a":{"x":"1"},"b":"2"})", true, {{"a", ""}}},
      {"array member", R"({"a":["x"],"b":"2"})", true, {{"a", ""}}},
      // A syntax error keeps the members before it.
      {"broken in the middle", R"({"a":"1","b":tru,"c":"3"})", true, {{"a", "1"}}},
      {"cut short", R"({"a":"1","b":"2)", true, {{"a", "1"}}},
      {"trailing garbage", R"({"a":"1"} x)", true, {{"a", "1"}}},
      {"empty text", "", true, {}},
      {"plain sentence", "import done", true, {}},
      {"top-level array", R"(["a"])", true, {}},
      {"top-level null", "null", false, {}},
  };
  for (const Case& c : cases) {
    Map out;
    const base::Error err = DecodeTextMap(c.text, out);
    EXPECT_EQ(!err.ok(), c.fails) << c.name << ": " << err.text();
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// The quick road takes the usual verdicts and hands every other text to the
// full parser with the map untouched; DecodeTextMap's result is the same
// either way.
TEST(JsonDecodeTest, FlatTextMapsTakeTheQuickRoad) {
  using Map = std::map<std::string, std::string>;
  const struct {
    const char* text;
    bool quick;
    Map out;
  } cases[] = {
      {R"({"success":"1"})", true, {{"success", "1"}}},
      {" {\t\"status\" : \"0\" ,\r\n\"message\":\"\"}\n", true, {{"status", "0"}, {"message", ""}}},
      {R"({"a":"1","a":"2"})", true, {{"a", "2"}}},
      {"{}", true, {}},
      {R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8"})",
       true,
       {{"a", "1"},
        {"b", "2"},
        {"c", "3"},
        {"d", "4"},
        {"e", "5"},
        {"f", "6"},
        {"g", "7"},
        {"h", "8"}}},
      // Handed over: the full parser decides.
      {R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8","i":"9"})",
       false,
       {{"a", "1"},
        {"b", "2"},
        {"c", "3"},
        {"d", "4"},
        {"e", "5"},
        {"f", "6"},
        {"g", "7"},
        {"h", "8"},
        {"i", "9"}}},
      {R"({"message":"\u7269\"x"})", false, {{"message", "物\"x"}}},
      {"{\"message\":\"物料已停用\"}", false, {{"message", "物料已停用"}}},
      {"\xEF\xBB\xBF{\"a\":\"1\"}", false, {{"a", "1"}}},
      {R"({"a":null})", false, {{"a", ""}}},
      {R"({"a":1})", false, {{"a", ""}}},
      {R"({"a":"1"} x)", false, {{"a", "1"}}},
      {R"({"a":"1",})", false, {{"a", "1"}}},
      {R"({"a":"1")", false, {{"a", "1"}}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    Map quick{{"kept", "k"}};
    EXPECT_EQ(ScanFlatTextMap(c.text, quick), c.quick) << c.text;
    if (!c.quick) {
      EXPECT_EQ(quick, (Map{{"kept", "k"}})) << c.text;
    }
    Map out;
    (void)DecodeTextMap(c.text, out);
    EXPECT_EQ(out, c.out) << c.text;
  }
}

TEST(JsonDecodeTest, AnyMapKeepsWholeMembers) {
  struct Case {
    const char* name;
    std::string text;
    bool fails;
    const char* out;  // the expected map as JSON
  } cases[] = {
      {"verdict", R"({"status":"1","billErrors":[{"errorMsgs":["E1","E2"]}],"n":null,"t":true})",
       false, R"({"status":"1","billErrors":[{"errorMsgs":["E1","E2"]}],"n":null,"t":true})"},
      {"last duplicate wins", R"({"status":"1","status":"0"})", false, R"({"status":"0"})"},
      // A member whose value was cut short is left out entirely.
      {"cut inside a nested value", R"({"status":"1","billErrors":[{"errorMsgs":["E1")", true,
       R"({"status":"1"})"},
      {"broken after a nested value", R"({"a":[1,{"b":2}],"c":x})", true, R"({"a":[1,{"b":2}]})"},
      {"trailing garbage", R"({"a":"1"}])", true, R"({"a":"1"})"},
      {"plain sentence", "import done", true, "{}"},
      {"top-level string", R"("0")", true, "{}"},
      {"top-level array", R"([{"a":1}])", true, "{}"},
      {"empty text", "", true, "{}"},
  };
  for (const Case& c : cases) {
    nlohmann::json out;
    const base::Error err = DecodeAnyMap(c.text, out);
    EXPECT_EQ(!err.ok(), c.fails) << c.name << ": " << err.text();
    EXPECT_EQ(out, nlohmann::json::parse(c.out)) << c.name << ": " << out.dump();
  }
}

TEST(JsonDecodeTest, AnyMapNumbersAreFloatingPoint) {
  nlohmann::json out;
  ASSERT_TRUE(DecodeAnyMap(R"({"i":0,"u":18446744073709551615,"f":2.5,"s":"0"})", out).ok());
  for (const char* k : {"i", "u", "f"}) EXPECT_TRUE(out[k].is_number_float()) << k;
  EXPECT_EQ(out["i"].get<double>(), 0.0);
  EXPECT_TRUE(out["s"].is_string());
}

}  // namespace
}  // namespace erp
