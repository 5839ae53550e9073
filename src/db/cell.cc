#include "db/cell.h"

#include <charconv>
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
// mktime would do for the local zone but re-reads the zone file's status on
// every call; the offset is found from two localtime_r lookups instead: the
// offset at the wall time taken as UTC, then at the instant that gives.
std::time_t Resolve(const MYSQL_TIME& t, TimeZoneMode mode, std::tm& out) {
  std::tm wall = WallTime(t);
  const std::time_t as_utc = timegm(&wall);
  if (mode == TimeZoneMode::kUtc) {
    gmtime_r(&as_utc, &out);
    return as_utc;
  }
  localtime_r(&as_utc, &out);
  std::time_t secs = as_utc - out.tm_gmtoff;
  const long first_offset = out.tm_gmtoff;
  localtime_r(&secs, &out);
  if (out.tm_gmtoff != first_offset) {  // the wall time lies across an offset change
    secs = as_utc - out.tm_gmtoff;
    localtime_r(&secs, &out);
  }
  return secs;
}

void PutDigits(std::string& s, long v, int width) {
  if (v < 0) {
    s.push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) s.push_back(buf[--n]);
}

// ".5" for 500000 microseconds; nothing for none.
void PutFraction(std::string& s, unsigned long micros) {
  micros %= 1000000UL;
  if (micros == 0) return;
  int width = 6;
  while (micros % 10 == 0) {
    micros /= 10;
    --width;
  }
  s.push_back('.');
  PutDigits(s, static_cast<long>(micros), width);
}

void PutOffset(std::string& s, long gmtoff) {
  if (gmtoff == 0) {
    s.push_back('Z');
    return;
  }
  s.push_back(gmtoff < 0 ? '-' : '+');
  const long minutes = std::labs(gmtoff) / 60;
  PutDigits(s, minutes / 60, 2);
  s.push_back(':');
  PutDigits(s, minutes % 60, 2);
}

}  // namespace

std::string FormatTime(const MYSQL_TIME& t, TimeZoneMode mode) {
  if (IsZeroTime(t)) return "0001-01-01T00:00:00Z";
  std::tm tm{};
  Resolve(t, mode, tm);
  std::string s;
  s.reserve(36);
  PutDigits(s, tm.tm_year + 1900L, 4);
  s.push_back('-');
  PutDigits(s, tm.tm_mon + 1, 2);
  s.push_back('-');
  PutDigits(s, tm.tm_mday, 2);
  s.push_back('T');
  PutDigits(s, tm.tm_hour, 2);
  s.push_back(':');
  PutDigits(s, tm.tm_min, 2);
  s.push_back(':');
  PutDigits(s, tm.tm_sec, 2);
  PutFraction(s, t.second_part);
  PutOffset(s, tm.tm_gmtoff);
  return s;
}

TimePoint ToTimePoint(const MYSQL_TIME& t, TimeZoneMode mode) {
  if (IsZeroTime(t)) return TimePoint{};
  std::tm tm{};
  const std::time_t secs = Resolve(t, mode, tm);
  return std::chrono::system_clock::from_time_t(secs) +
         std::chrono::microseconds(t.second_part % 1000000UL);
}

TimePoint TimePointMemo::Get(const MYSQL_TIME& t, TimeZoneMode mode) {
  if (!SameAsLast(t, mode)) {
    value_ = ToTimePoint(t, mode);
    last_ = t;
    last_mode_ = mode;
    has_last_ = true;
  }
  return value_;
}

// Compares the fields ToTimePoint reads.
bool TimePointMemo::SameAsLast(const MYSQL_TIME& t, TimeZoneMode mode) const {
  return has_last_ && mode == last_mode_ && t.year == last_.year && t.month == last_.month &&
         t.day == last_.day && t.hour == last_.hour && t.minute == last_.minute &&
         t.second == last_.second && t.second_part == last_.second_part;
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
