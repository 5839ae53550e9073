#include "db/cell.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace db {

std::string FormatDouble(double v) {
  // Fixed notation without a precision gives the shortest round-trip digits
  // and never an exponent; the longest output (5e-324) needs 326 characters.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "NaN";  // cannot happen with this buffer size
  return std::string(buf, res.ptr);
}

bool IsZeroTime(const MYSQL_TIME& t) {
  return t.year == 0 && t.month == 0 && t.day == 0 && t.hour == 0 && t.minute == 0 &&
         t.second == 0 && t.second_part == 0;
}

namespace {

std::tm WallTime(const MYSQL_TIME& t) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(t.year) - 1900;
  tm.tm_mon = static_cast<int>(t.month) - 1;
  tm.tm_mday = static_cast<int>(t.day);
  tm.tm_hour = static_cast<int>(t.hour);
  tm.tm_min = static_cast<int>(t.minute);
  tm.tm_sec = static_cast<int>(t.second);
  tm.tm_isdst = -1;
  return tm;
}

// Seconds since the epoch for the wall time, and the broken-down time of that
// instant in the chosen zone (normalised, with its offset in tm_gmtoff).
std::time_t Resolve(const MYSQL_TIME& t, TimeZoneMode mode, std::tm& out) {
  std::tm wall = WallTime(t);
  if (mode == TimeZoneMode::kUtc) {
    const std::time_t secs = timegm(&wall);
    gmtime_r(&secs, &out);
    return secs;
  }
  const std::time_t secs = std::mktime(&wall);
  localtime_r(&secs, &out);
  return secs;
}

// ".5" for 500000 microseconds; "" for none.
std::string Fraction(unsigned long micros) {
  if (micros == 0) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%09lu", (micros % 1000000UL) * 1000UL);
  std::string s(buf);
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string Offset(long gmtoff) {
  if (gmtoff == 0) return "Z";
  const char sign = gmtoff < 0 ? '-' : '+';
  const long minutes = std::labs(gmtoff) / 60;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return buf;
}

}  // namespace

std::string FormatTime(const MYSQL_TIME& t, TimeZoneMode mode) {
  if (IsZeroTime(t)) return "0001-01-01T00:00:00Z";
  std::tm tm{};
  Resolve(t, mode, tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf) + Fraction(t.second_part) + Offset(tm.tm_gmtoff);
}

TimePoint ToTimePoint(const MYSQL_TIME& t, TimeZoneMode mode) {
  if (IsZeroTime(t)) return TimePoint{};
  std::tm tm{};
  const std::time_t secs = Resolve(t, mode, tm);
  return std::chrono::system_clock::from_time_t(secs) +
         std::chrono::microseconds(t.second_part % 1000000UL);
}

std::string CellText(const Cell& c, TimeZoneMode mode) {
  switch (c.kind) {
    case CellKind::kNull:
      return {};
    case CellKind::kSigned:
      return std::to_string(c.i);
    case CellKind::kUnsigned:
      return std::to_string(c.u);
    case CellKind::kDouble:
      return FormatDouble(c.d);
    case CellKind::kBytes:
      return std::string(c.bytes);
    case CellKind::kBit:
      // A bit value made of the single byte 0 reads as the digit "0".
      if (c.bytes.size() == 1 && c.bytes[0] == '\0') return "0";
      return std::string(c.bytes);
    case CellKind::kTime:
      return c.time == nullptr ? std::string() : FormatTime(*c.time, mode);
  }
  return {};
}

}  // namespace db
