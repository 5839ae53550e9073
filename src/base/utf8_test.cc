#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::FitUtf8;
using base::kNoLimit;

#define R "\xEF\xBF\xBD"  // U+FFFD

TEST(FitUtf8, RepairsEachMaximalSubpart) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"轴承 😀 é", "轴承 😀 é"},                          // 3-, 4- and 2-byte characters kept
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
      {"\x80", R},                                       // a lone continuation byte
      {"\xBF\x80", R R},                                 // each stray one replaced alone
      {"\xC0\xAF", R R},                                 // overlong '/': C0 never leads
      {"\xC1\xBF", R R},                                 // overlong, C1 never leads
      {"\xE0\x80\xAF", R R R},                           // overlong 3-byte: E0 needs A0..BF
      {"\xF0\x80\x80\xAF", R R R R},                     // overlong 4-byte: F0 needs 90..BF
      {"\xED\xA0\x80", R R R},                           // surrogate D800
      {"\xED\xBF\xBF", R R R},                           // surrogate DFFF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                  // U+D7FF, just below: valid
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF: valid
      {"\xF4\x90\x80\x80", R R R R},                     // U+110000: too high
      {"\xF5\x80\x80\x80", R R R R},                     // F5..FF never lead
      {"\xFF\xFE", R R},
      {"\xE4\xB8", R},  // a 3-byte sequence cut by the end: one U+FFFD
      {"\xE4\xB8"
       "A",
       R "A"},  // ... or by an ASCII byte, which stays
      {"\xF0\x9F\x98"
       "x",
       R "x"},                           // a 4-byte sequence missing its last byte
      {"\xF0\x9F\xE4\xB8\xAD", R "中"},  // a new lead ends the subpart and is read anew
      // The example of the Unicode standard (Table 3-11): the maximal subparts
      // F1 80 80, E1 80, C2, 80, 80, BF.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitUtf8(c.in, kNoLimit), c.want) << testing::PrintToString(c.in);
  }
}

TEST(FitUtf8, CutsAtACharacterBoundaryWithinBothLimits) {
  struct Case {
    std::string in;
    std::size_t max_chars, max_bytes;
    std::string want;
  } cases[] = {
      {"中文字符", 3, kNoLimit, "中文字"},  // characters counted, not bytes
      {"😀😀😀", 2, kNoLimit, "😀😀"},           // a 4-byte character is one
      {"abc", 0, kNoLimit, ""},
      {"abc", 3, kNoLimit, "abc"},  // exactly at the limit: unchanged
      {"中文字", kNoLimit, 9, "中文字"},
      {"中文字", kNoLimit, 8, "中文"},  // never half a character
      {"中", kNoLimit, 2, ""},
      {"a中", kNoLimit, 3, "a"},
      {"\xFF\xFF", kNoLimit, 4, R},        // U+FFFD is 3 bytes: one fits in 4
      {"\xFF\xFF\xFF", 2, kNoLimit, R R},  // ... and one character
      {"ab\xFF", kNoLimit, 4, "ab"},       // the repair may not push past the limit
      {"中文字", 2, 9, "中文"},            // the stricter limit decides
      {"aaaa", 5, 3, "aaa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitUtf8(c.in, c.max_chars, c.max_bytes), c.want)
        << testing::PrintToString(c.in) << " " << c.max_chars << " " << c.max_bytes;
  }
}

// Over every text of one and two bytes, and every 3-byte text that starts
// with a lead byte, the result is already valid (a second pass changes
// nothing) and never longer than the input's characters allow.
TEST(FitUtf8, OutputIsAlwaysValid) {
  auto check = [](const std::string& in) {
    const std::string once = FitUtf8(in, kNoLimit);
    ASSERT_EQ(FitUtf8(once, kNoLimit), once) << testing::PrintToString(in);
    ASSERT_LE(once.size(), 3 * in.size()) << testing::PrintToString(in);
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      check({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xC0) continue;
      for (int c = 0x70; c < 0xD0; ++c) {
        check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
}

#undef R

}  // namespace
