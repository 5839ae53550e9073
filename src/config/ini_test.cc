#include "config/ini.h"

#include <gtest/gtest.h>

namespace config::ini {
namespace {

File MustParse(std::string_view text) {
  base::Result<File> f = Parse(text);
  EXPECT_TRUE(f.ok()) << f.error().text();
  return f.ok() ? std::move(*f) : File();
}

TEST(IniTest, Values) {
  struct Case {
    std::string_view text;
    std::string_view key;  // looked up in section "s"
    std::optional<std::string> want;
  } cases[] = {
      {"[s]\nk = v", "k", "v"},
      {"[s]\nk: v", "k", "v"},                             // colon delimiter
      {"[s]\n  k  =   v  \t", "k", "v"},                   // blanks around key and value
      {"[s]\nk = a=b", "k", "a=b"},                        // split at the first delimiter
      {"[s]\nk = ab#cd", "k", "ab"},                       // comment cut
      {"[s]\nk = ab ;cd", "k", "ab"},                      // ';' comment and its blank
      {"[s]\nk = \"ab#cd\"", "k", "\"ab"},                 // cut inside double quotes
      {"[s]\nk = 'x;y'", "k", "'x"},                       // cut inside single quotes
      {"[s]\nk = `ab#cd`", "k", "ab#cd"},                  // backquotes keep # and ;
      {"[s]\nk = \"\"\"p;w#d\"\"\" # c", "k", "p;w#d"},    // triple quotes on one line
      {"[s]\nk = \"\"\"a\"\"\"b\"\"\"", "k", "a\"\"\"b"},  // up to the LAST triple quote
      {"[s]\nk = \"\"\"one\n  two\nthree\"\"\" x", "k", "one\n  two\nthree"},  // spans lines
      {"[s]\nk = `one\ntwo` x`", "k", "one\ntwo"},  // backquote over lines: first close
      {"[s]\nk = \"quoted\"", "k", "quoted"},       // enclosing quotes removed
      {"[s]\nk = 'quoted'", "k", "quoted"},
      {"[s]\nk = \"a\"b\"", "k", "\"a\"b\""},             // a third quote keeps them
      {"[s]\nk = \"a'", "k", "\"a'"},                     // mismatched quotes stay
      {"[s]\nk = a\\\n   b # c\\\n  c", "k", "ab # cc"},  // continuation, no comment cut
      {"[s]\nk = a\\", "k", "a"},                         // continuation at the end of file
      {"[s]\nk =", "k", ""},                              // empty value
      {"[s]\nk = 1\nk = 2", "k", "2"},                    // a repeated key replaces
      {"[s]\nk = 1\n[t]\nx = 0\n[s]\nj = 2", "k", "1"},   // a repeated section continues
      {"[s]\nk = 1\n[t]\nx = 0\n[s]\nj = 2", "j", "2"},
      {"[s]\nKey = v", "key", std::nullopt},               // keys keep their case
      {"\xEF\xBB\xBF[s]\nk = v", "k", "v"},                // byte-order mark skipped
      {"  # c\n\t; c\n\n  [s]\r\n  k = v\r\n", "k", "v"},  // comments, indent, CRLF
      {"[s] trailing words\nk = v", "k", "v"},             // text after "]" ignored
      {"[s]\nk = #", "k", ""},
  };
  for (const Case& c : cases) {
    const File f = MustParse(c.text);
    EXPECT_EQ(f.Value("s", c.key), c.want) << c.text;
  }
}

TEST(IniTest, SectionsAreExactAndDefaultHoldsKeysBeforeTheFirstHeader) {
  const File f = MustParse("top = 1\n[ My Sec ]\nk = v\n[a.b]\nx = y\n");
  EXPECT_EQ(f.Value("DEFAULT", "top"), "1");
  EXPECT_EQ(f.Value(" My Sec ", "k"), "v");  // inner and outer blanks kept
  EXPECT_FALSE(f.HasSection("My Sec"));
  EXPECT_EQ(f.Value("a.b", "x"), "y");
  EXPECT_FALSE(f.HasSection("comm"));
}

TEST(IniTest, References) {
  const File f = MustParse(
      "root = /opt\n"
      "name = fromdefault\n"
      "[s]\n"
      "name = app\n"
      "dir = %(root)s/%(name)s/%(name)s\n"      // DEFAULT and own section, every occurrence
      "chain = %(dir)s/x\n"                     // the replacement is expanded again
      "self = %(self)s!\n"                      // refers to itself: DEFAULT has no "self"
      "loop = %(name)s-%(missing)s-%(root)s\n"  // stops at the first unknown reference
      "odd = %(root)x %()s %(root\n"            // not references
      "[t]\n"
      "name = %(name)s+\n");  // itself -> taken from DEFAULT
  EXPECT_EQ(f.Value("s", "dir"), "/opt/app/app");
  EXPECT_EQ(f.Value("s", "chain"), "/opt/app/app/x");
  EXPECT_EQ(f.Value("s", "self"), "%(self)s!");
  EXPECT_EQ(f.Value("s", "loop"), "app-%(missing)s-%(root)s");
  EXPECT_EQ(f.Value("s", "odd"), "%(root)x %()s %(root");
  EXPECT_EQ(f.Value("t", "name"), "fromdefault+");
  EXPECT_EQ(f.Raw("s", "dir"), "%(root)s/%(name)s/%(name)s");
}

std::string Repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(unit);
  return out;
}

TEST(IniTest, ReferencesStopGrowingAtOneMebibyte) {
  struct Case {
    const char* name;  // the fault the row guards against
    std::string text;
    std::string_view unit;  // the value of DEFAULT's "k" is this text repeated
  } cases[] = {
      {"a key naming itself twice doubles on every round", "k = %(k)s%(k)s\n", "%(k)s"},
      // 131 references to a key of 1600 references: 1,048,000 bytes after one
      // round, 1.68 GB after the next when the size was only checked before it.
      {"one round jumps far past the limit",
       "d = " + Repeat("%(d)s", 1600) + "\nk = " + Repeat("%(d)s", 131) + "\n", "%(d)s"},
  };
  for (const Case& c : cases) {
    const File f = MustParse(c.text);
    const std::optional<std::string> v = f.Value("DEFAULT", "k");
    ASSERT_TRUE(v.has_value()) << c.name;
    EXPECT_LE(v->size(), std::size_t{1} << 20) << c.name;
    // Expansion stops between rounds: whole references remain, none cut.
    EXPECT_EQ(*v, Repeat(c.unit, static_cast<int>(v->size() / c.unit.size()))) << c.name;
  }
}

TEST(IniTest, SyntaxErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"[app\nk = v", "unclosed section: ****** (line 1)"},
      {"[]", "empty section name (line 1)"},
      {"[s]\n  just words", "key-value delimiter not found: ****** (line 2)"},
      {"[s]\n = v", "empty key name: ****** (line 2)"},
      {"[s]\n:v", "empty key name: ****** (line 2)"},
      // The line of the key, not the end of the file, and the key only.
      {"[s]\nk = \"\"\"never closed\nmore", "unclosed multi-line value: k (line 2)"},
      // Lines are counted in the file: a byte-order mark, comments, empty
      // lines, CRLF, continuation lines and multi-line values all count.
      {"[unused]\nbroken\n[app]\nk = v", "key-value delimiter not found: ****** (line 2)"},
      {"\xEF\xBB\xBF# c\n\n[s]\r\na = 1 \\\n 2\nb = `x\ny`\nbad",
       "key-value delimiter not found: ****** (line 8)"},
  };
  for (const Case& c : cases) {
    base::Result<File> f = Parse(c.text);
    ASSERT_FALSE(f.ok()) << c.text;
    EXPECT_EQ(f.error().text(), c.error);
  }
}

// No part of a value reaches a failure text, whatever the line looks like and
// whichever key it was meant for.
TEST(IniTest, FailureTextsNeverShowASecret) {
  constexpr std::string_view kSecret = "hunter2";
  struct Case {
    std::string text;
    std::string_view error;
  } cases[] = {
      // A secret key without its "=" (used to be masked by its known name).
      {"[server]\nEasPassword hunter2", "key-value delimiter not found: ****** (line 2)"},
      // A misspelt key: no known name to recognise it by.
      {"[server]\nEas-Password hunter2", "key-value delimiter not found: ****** (line 2)"},
      // A password broken onto a line of its own.
      {"[database]\nPassword = abc \\\n\n[s]\nhunter2",
       "key-value delimiter not found: ****** (line 5)"},
      {"[server]\n= `hunter2`", "empty key name: ****** (line 2)"},
      {"[server]\n: hunter2", "empty key name: ****** (line 2)"},
      // A header without "]" running into a key line.
      {"[server EasPassword = hunter2", "unclosed section: ****** (line 1)"},
      // Stray quotes: a value opened and never closed names its key only.
      {"[server]\nEasPassword = `hunter2\nEasName = x",
       "unclosed multi-line value: EasPassword (line 2)"},
      {"[server]\nEasPassword = \"\"\"hunter2", "unclosed multi-line value: EasPassword (line 2)"},
  };
  for (const Case& c : cases) {
    base::Result<File> f = Parse(c.text);
    ASSERT_FALSE(f.ok()) << c.text;
    EXPECT_EQ(f.error().text(), c.error);
    EXPECT_EQ(f.error().text().find(kSecret), std::string::npos) << f.error().text();
  }
}

TEST(IniTest, LoadNamesThePathOfAMissingFile) {
  base::Result<File> f = Load("/nonexistent-dir/conf/app.ini");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().text(), "open /nonexistent-dir/conf/app.ini: No such file or directory");
}

}  // namespace
}  // namespace config::ini
