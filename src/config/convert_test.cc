#include "config/convert.h"

#include <gtest/gtest.h>

#include <limits>

namespace config {
namespace {

using std::chrono::nanoseconds;

TEST(ConvertTest, Integer) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"010", 8},      // a leading 0 means octal
      {"0o17", 15},    // explicit octal prefix
      {"0x1F", 31},    // hexadecimal, upper-case digits
      {"0b101", 5},    // binary
      {"-0x10", -16},  // sign before the base prefix
      {"0", 0},        // a lone zero is not an octal prefix
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},  // asymmetric range
      {"9223372036854775808", std::nullopt},                          // one past the range
      {"08", std::nullopt},                                           // 8 is no octal digit
      {"0x", std::nullopt},                                           // prefix without digits
      {"ten", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 5", std::nullopt},  // blanks are not trimmed here
      {"5s", std::nullopt},  // a unit is no integer
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text), c.want) << c.text;
}

TEST(ConvertTest, Unsigned) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> want;
  } cases[] = {
      {"9600", 9600},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", std::nullopt},  // overflow
      {"0x10", 16},
      {"-1", std::nullopt},  // no sign for unsigned fields
      {"+1", std::nullopt},
      {"100ms", std::nullopt},  // a time unit leaves the field unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnsigned(c.text), c.want) << c.text;
}

TEST(ConvertTest, Boolean) {
  for (std::string_view w :
       {"1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"}) {
    EXPECT_EQ(ParseBoolean(w), true) << w;
  }
  for (std::string_view w :
       {"0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "n", "OFF", "off", "Off"}) {
    EXPECT_EQ(ParseBoolean(w), false) << w;
  }
  // Mixed case beyond the listed forms, other words and "Y"/"N" in capitals do not convert.
  for (std::string_view w : {"tRUE", "enabled", "Y", "N", "", "yes "}) {
    EXPECT_EQ(ParseBoolean(w), std::nullopt) << w;
  }
}

TEST(ConvertTest, Duration) {
  struct Case {
    std::string_view text;
    std::optional<nanoseconds> text_form;  // ParseDurationText
    std::optional<nanoseconds> field;      // ParseDurationField
  } cases[] = {
      {"1h30m", nanoseconds(5400'000'000'000), nanoseconds(5400'000'000'000)},
      {"1.5s", nanoseconds(1'500'000'000), nanoseconds(1'500'000'000)},
      {".5ms", nanoseconds(500'000), nanoseconds(500'000)},  // fraction without whole part
      {"300us", nanoseconds(300'000), nanoseconds(300'000)},
      {"2\xC2\xB5s", nanoseconds(2000), nanoseconds(2000)},  // micro sign spelling
      {"60", std::nullopt, nanoseconds(60)},                 // bare count: an integer
      {"-60", std::nullopt, nanoseconds(-60)},               // counts keep their sign
      {"0x10", std::nullopt, nanoseconds(16)},               // counts take base prefixes
      {"-5s", nanoseconds(-5'000'000'000), std::nullopt},    // negative text: field unchanged
      {"0", nanoseconds(0), nanoseconds(0)},
      {"0s", nanoseconds(0), std::nullopt},  // zero text, and no integer either
      {"5d", std::nullopt, std::nullopt},    // unknown unit
      {"s", std::nullopt, std::nullopt},     // unit without a number
      {".s", std::nullopt, std::nullopt},
      {"3000000h", std::nullopt, std::nullopt},  // beyond 2^63 ns
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDurationText(c.text), c.text_form) << c.text;
    EXPECT_EQ(ParseDurationField(c.text), c.field) << c.text;
  }
}

TEST(ConvertTest, SplitList) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view text;
    V want;
  } cases[] = {
      {".jpg, .png,", V{".jpg", ".png"}},  // a trailing comma adds no empty item
      {"a,,b", V{"a", "", "b"}},           // an inner empty item stays
      {"a\\,b, c", V{"a,b", "c"}},         // escaped comma kept inside the item
      {"a\\\\,b", V{"a\\", "b"}},          // doubled backslash gives one, comma splits
      {"a\\nb", V{"a\\nb"}},               // other escapes keep their backslash
      {"  one  ", V{"one"}},
      {"x,", V{"x"}},
      {"", V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitList(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace config
