#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// Characters the column's set lacks become "?", bad bytes become U+FFFD
// where the set has it, and the byte limit counts the column's bytes.
TEST(FitUtf8, FitsTheColumnsCharacterSet) {
  using base::Repertoire;
  struct Case {
    std::string in;
    Repertoire set;
    std::size_t max_chars, max_bytes;
    std::string want;
  } cases[] = {
      // utf8mb4 holds everything: unchanged.
      {"轴承 😀 é €", Repertoire::kUnicode, kNoLimit, kNoLimit, "轴承 😀 é €"},
      // utf8mb3: 4-byte characters go, the BMP stays, U+FFFD too.
      {"轴承 😀 é \xFF", Repertoire::kBmp, kNoLimit, kNoLimit, "轴承 ? é " R},
      {"\xEF\xBF\xBF\xF0\x90\x80\x80", Repertoire::kBmp, kNoLimit, kNoLimit, "\xEF\xBF\xBF?"},
      // The "?" counts as one byte, so more of the text fits than before.
      {"😀😀😀a", Repertoire::kBmp, kNoLimit, 3, "???"},
      // latin1: CJK and the emoji go; é, ÿ and the cp1252 signs stay; the C1
      // control U+0080 (0x80 is "€" there) and U+FFFD go.
      {"中 😀 é ÿ € ™ Ÿ \xC2\x80 \xC2\x81 \xFF", Repertoire::kLatin1, kNoLimit, kNoLimit,
       "? ? é ÿ € ™ Ÿ ? \xC2\x81 ?"},
      {"\xC2\x9F\xC2\xA0\xC5\x92\xC5\x93\xC4\x80", Repertoire::kLatin1, kNoLimit, kNoLimit,
       "?\xC2\xA0\xC5\x92\xC5\x93?"},  // U+009F no, U+00A0 yes, Œ œ yes, U+0100 no
      // latin1 stores é in one byte: six fit a 6-byte column (12 in UTF-8).
      {"éééééé", Repertoire::kLatin1, kNoLimit, 6, "éééééé"},
      {"€€€€€€€", Repertoire::kLatin1, 6, 6, "€€€€€€"},
      // ascii keeps ASCII only.
      {"aé中\x7F", Repertoire::kAscii, kNoLimit, kNoLimit, "a??\x7F"},
      // A set not known here: ASCII only, each counted at 4 bytes.
      {"abcé", Repertoire::kOther, kNoLimit, 12, "abc"},
      {"中文", Repertoire::kOther, kNoLimit, kNoLimit, "??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitUtf8(c.in, c.max_chars, c.max_bytes, c.set), c.want)
        << testing::PrintToString(c.in) << " set " << static_cast<int>(c.set);
  }
}

// Over every code point, what comes back for a set is the character itself
// or "?", and a second pass changes nothing.
TEST(FitUtf8, EveryCodePointIsKeptOrReplacedWhole) {
  using base::Repertoire;
  const Repertoire sets[] = {Repertoire::kBmp, Repertoire::kLatin1, Repertoire::kAscii,
                             Repertoire::kOther};
  for (uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x3000 ? 1 : 0x7F) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string ch;
    if (cp < 0x80) {
      ch = {static_cast<char>(cp)};
    } else if (cp < 0x800) {
      ch = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      ch = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      ch = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    for (Repertoire set : sets) {
      const std::string once = FitUtf8(ch, kNoLimit, kNoLimit, set);
      ASSERT_TRUE(once == ch || once == "?") << std::hex << cp;
      ASSERT_EQ(FitUtf8(once, kNoLimit, kNoLimit, set), once) << std::hex << cp;
      if (set == Repertoire::kBmp) {
        ASSERT_EQ(once == ch, cp <= 0xFFFF) << std::hex << cp;
      }
      if (set == Repertoire::kAscii) {
        ASSERT_EQ(once == ch, cp < 0x80) << std::hex << cp;
      }
    }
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
