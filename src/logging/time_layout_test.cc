#include "logging/time_layout.h"

#include <gtest/gtest.h>

namespace logging {
namespace {

TEST(TimeLayoutTest, Elements) {
  std::tm t{};  // Tuesday, 5 October 2021, 14:03:07 (day 278 of the year)
  t.tm_year = 121;
  t.tm_mon = 9;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 7;
  t.tm_wday = 2;
  t.tm_yday = 277;
  struct Case {
    std::string_view layout, want;
  } cases[] = {
      {"20060102", "20211005"},                        // the usual day-granular file name
      {"2006/01/02 15:04:05", "2021/10/05 14:03:07"},  // padding of every numeric element
      {"20060102150405", "20211005140307"},            // elements back to back
      {"log-2006-1-2", "log-2021-10-5"},               // unpadded month and day
      {"_2|02|2", " 5|05|5"},                          // blank-padded day
      {"06 002", "21 278"},                            // two-digit year, day of year
      {"3:4:5 PM pm 03", "2:3:7 PM pm 02"},            // 12-hour clock and minute/second
      {"Mon Monday Jan January", "Tue Tuesday Oct October"},
      {"abc.xyz-", "abc.xyz-"},  // other text copied as it stands
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimeLayout(c.layout, t), c.want) << c.layout;
  t.tm_hour = 0;  // midnight is 12 AM on the 12-hour clock
  EXPECT_EQ(FormatTimeLayout("3 PM", t), "12 AM");
}

}  // namespace
}  // namespace logging
