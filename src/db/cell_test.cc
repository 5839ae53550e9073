#include "db/cell.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace db {
namespace {

TEST(FormatDoubleTest, ShortestDecimalWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},                                        // no trailing zeros
      {3.0, "3"},                                          // integral values without a point
      {1e21, "1000000000000000000000"},                    // no exponent for large values
      {1e-7, "0.0000001"},                                 // nor for small ones
      {static_cast<double>(0.1f), "0.10000000149011612"},  // a FLOAT widened first
      {-0.25, "-0.25"},
      {0.1 + 0.2, "0.30000000000000004"},  // shortest round trip, not rounded
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text);
  EXPECT_EQ(FormatDouble(DBL_MAX).size(), 309u);  // the longest magnitude still fits
}

MYSQL_TIME Time(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                unsigned long micros = 0) {
  MYSQL_TIME t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.second_part = micros;
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz == nullptr ? std::string() : tz;
    had_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, FormatTimeWritesRfc3339InTheLocalZone) {
  struct Case {
    const char* tz;
    MYSQL_TIME t;
    TimeZoneMode mode;
    const char* text;
  } cases[] = {
      {"CST-8", Time(2021, 10, 5, 14, 3, 7), TimeZoneMode::kLocal, "2021-10-05T14:03:07+08:00"},
      // A fraction only when not zero, trailing zeros dropped.
      {"CST-8", Time(2021, 10, 5, 14, 3, 7, 500000), TimeZoneMode::kLocal,
       "2021-10-05T14:03:07.5+08:00"},
      {"CST-8", Time(2021, 10, 5, 14, 3, 7, 1), TimeZoneMode::kLocal,
       "2021-10-05T14:03:07.000001+08:00"},
      // Zero offset is written "Z".
      {"UTC0", Time(2021, 10, 5, 14, 3, 7), TimeZoneMode::kLocal, "2021-10-05T14:03:07Z"},
      // Negative offsets with minutes.
      {"NST3:30", Time(2021, 1, 2, 3, 4, 5), TimeZoneMode::kLocal, "2021-01-02T03:04:05-03:30"},
      // loc=UTC takes the wall time as UTC whatever the process's zone.
      {"CST-8", Time(2021, 10, 5, 14, 3, 7), TimeZoneMode::kUtc, "2021-10-05T14:03:07Z"},
      // The all-zero date is the zero time, in UTC, in every zone.
      {"CST-8", Time(0, 0, 0, 0, 0, 0), TimeZoneMode::kLocal, "0001-01-01T00:00:00Z"},
      // A wall time in the spring gap moves forward by the gap; one in the
      // autumn overlap takes the later offset.
      {"CET-1CEST,M3.5.0,M10.5.0/3", Time(2021, 3, 28, 2, 30, 0), TimeZoneMode::kLocal,
       "2021-03-28T03:30:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Time(2021, 10, 31, 2, 30, 0), TimeZoneMode::kLocal,
       "2021-10-31T02:30:00+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Time(2021, 7, 1, 12, 0, 0), TimeZoneMode::kLocal,
       "2021-07-01T12:00:00+02:00"},
      // A date column reads as midnight.
      {"CST-8", Time(2021, 10, 5, 0, 0, 0), TimeZoneMode::kLocal, "2021-10-05T00:00:00+08:00"},
  };
  for (const Case& c : cases) {
    UseZone(c.tz);
    EXPECT_EQ(FormatTime(c.t, c.mode), c.text) << c.tz;
  }
}

TEST_F(ZoneTest, ToTimePointTakesTheWallTimeInTheZone) {
  UseZone("CST-8");
  const TimePoint p = ToTimePoint(Time(2021, 10, 5, 14, 3, 7, 250000), TimeZoneMode::kLocal);
  // 2021-10-05T06:03:07.25Z
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(p.time_since_epoch()).count(),
            1633413787250000LL);
  EXPECT_EQ(ToTimePoint(Time(0, 0, 0, 0, 0, 0), TimeZoneMode::kLocal), TimePoint{});
}

// The memo gives what a fresh conversion gives, for a repeat and for a value
// differing from the last in any one field or only in the mode.
TEST_F(ZoneTest, TimePointMemoGivesWhatConvertingAgainGives) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const MYSQL_TIME base = Time(2021, 3, 28, 2, 30, 0, 5);
  std::vector<MYSQL_TIME> times = {base, base};
  for (unsigned MYSQL_TIME::*field :
       {&MYSQL_TIME::year, &MYSQL_TIME::month, &MYSQL_TIME::day, &MYSQL_TIME::hour,
        &MYSQL_TIME::minute, &MYSQL_TIME::second}) {
    MYSQL_TIME t = base;
    t.*field -= 1;
    times.push_back(t);
    times.push_back(base);
  }
  MYSQL_TIME micro = base;
  micro.second_part = 6;
  times.insert(times.end(), {micro, base, Time(0, 0, 0, 0, 0, 0), base});
  TimePointMemo memo;
  for (TimeZoneMode mode : {TimeZoneMode::kLocal, TimeZoneMode::kUtc, TimeZoneMode::kLocal}) {
    for (const MYSQL_TIME& t : times) {
      EXPECT_EQ(memo.Get(t, mode), ToTimePoint(t, mode))
          << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
          << t.second << "." << t.second_part;
    }
  }
}

TEST(CellTextTest, ConvertsEachKind) {
  const MYSQL_TIME when = Time(0, 0, 0, 0, 0, 0);
  auto cell = [](CellKind k) {
    Cell c;
    c.kind = k;
    return c;
  };
  Cell null_cell = cell(CellKind::kNull);
  Cell negative = cell(CellKind::kSigned);
  negative.i = -42;
  Cell big = cell(CellKind::kUnsigned);
  big.u = 18446744073709551615ULL;
  Cell real = cell(CellKind::kDouble);
  real.d = 2.5;
  Cell bit0 = cell(CellKind::kBit);
  bit0.bytes = std::string_view("\0", 1);
  Cell bit1 = cell(CellKind::kBit);
  bit1.bytes = std::string_view("\1", 1);
  Cell bit_wide = cell(CellKind::kBit);
  bit_wide.bytes = std::string_view("\0\0", 2);
  Cell bytes = cell(CellKind::kBytes);
  bytes.bytes = std::string_view("a\0b", 3);
  Cell time = cell(CellKind::kTime);
  time.time = &when;
  struct Case {
    Cell cell;
    std::string text;
  } cases[] = {
      {null_cell, ""},
      {negative, "-42"},
      {big, "18446744073709551615"},  // unsigned values above the signed range
      {real, "2.5"},
      {bit0, "0"},                         // the single byte 0 reads as the digit
      {bit1, std::string("\1", 1)},        // the byte 1 stays a byte
      {bit_wide, std::string("\0\0", 2)},  // only a single zero byte is special
      {bytes, std::string("a\0b", 3)},     // bytes pass unchanged, NULs included
      {time, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(CellText(c.cell, TimeZoneMode::kLocal), c.text);
}

}  // namespace
}  // namespace db
