/*
 * Compares durations and echo lines with their exact expected text. FormatEchoLine is given its
 * instant, so only the time zone has to be pinned.
 */
#include "db/sql_echo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>

namespace db {
namespace {

TEST(FormatDurationTest, PicksTheUnit) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0ns"}, {999, "999ns"}, {1500, "1.500µs"}, {1234567, "1.235ms"}, {2500000000, "2.500s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.text);
}

TEST(FormatEchoLineTest, WritesTagLevelLocalTimeStatementArgsAndDuration) {
  // POSIX counts offsets west of Greenwich as positive, so "CST-8" is eight hours ahead of UTC.
  setenv("TZ", "CST-8", 1);
  tzset();
  // 2021-10-05T06:03:07.000042Z is 14:03:07 at +08:00.
  const auto when =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1633413787000042));
  // The empty last argument still gets its separating blank, hence "-7 ]" in the expected line.
  const std::array<Arg, 3> args{Arg(std::string("syncEASParts")), Arg(int64_t{-7}),
                                Arg(std::string())};
  EXPECT_EQ(FormatEchoLine(when, "SELECT ? , ?, ?", args, std::chrono::microseconds(1500)),
            "[db] [info] 2021/10/05 14:03:07.000042 [SQL] SELECT ? , ?, ? [syncEASParts -7 ] - "
            "1.500ms\n");
  EXPECT_EQ(FormatEchoLine(when, "COMMIT", {}, std::chrono::nanoseconds(800)),
            "[db] [info] 2021/10/05 14:03:07.000042 [SQL] COMMIT [] - 800ns\n");
  // The environment belongs to the whole process, so later tests would inherit the zone.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace db
