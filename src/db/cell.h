#pragma once

// One value of a result row as the binary protocol delivered it, and its
// text form for row sets.

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/dsn.h"

namespace db {

using TimePoint = std::chrono::system_clock::time_point;  // as in db/orm.h

enum class CellKind {
  kNull,
  kSigned,    // integer types, year
  kUnsigned,  // unsigned integer types
  kDouble,    // DOUBLE, and FLOAT widened by the client library
  kBytes,     // character, byte-string, decimal, enumeration, set, JSON, TIME, unparsed dates
  kBit,       // BIT: raw bytes
  kTime,      // DATE, DATETIME, TIMESTAMP as parsed time values
};

// A view of one value; valid only during the row callback that hands it out.
struct Cell {
  CellKind kind = CellKind::kNull;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view bytes;
  const MYSQL_TIME* time = nullptr;
};

// The shortest decimal that reads back as the same double, never with an
// exponent: 2.5 -> "2.5", 3 -> "3", 1e21 -> "1000000000000000000000".
std::string FormatDouble(double v);

// True for the all-zero date (0000-00-00 00:00:00), which reads as the zero time.
bool IsZeroTime(const MYSQL_TIME& t);

// A date or date-time as RFC 3339 with nanosecond precision: the wall time is
// taken in the process's local zone (or as UTC), then written with the zone's
// offset ("Z" for zero); the fraction only when not zero, trailing zeros
// dropped. The all-zero date gives "0001-01-01T00:00:00Z". The local zone is
// read through localtime_r/mktime: a process that changes TZ calls tzset().
std::string FormatTime(const MYSQL_TIME& t, TimeZoneMode mode);

// The same value as a point in time; the all-zero date gives TimePoint{}.
TimePoint ToTimePoint(const MYSQL_TIME& t, TimeZoneMode mode);

// ToTimePoint remembering its last value: a column whose rows hold the same
// date-time (a bulk import's time, a default) is converted once. Exact: the
// value depends only on the date-time fields and the mode, so a repeat gives
// what converting again would. Keep one per column for the span of one
// result, within which the process's zone is not changed. Not thread-safe.
class TimePointMemo {
 public:
  TimePoint Get(const MYSQL_TIME& t, TimeZoneMode mode);

 private:
  bool SameAsLast(const MYSQL_TIME& t, TimeZoneMode mode) const;

  bool has_last_ = false;
  MYSQL_TIME last_{};
  TimeZoneMode last_mode_{};
  TimePoint value_{};
};

// The row-set text of a value: NULL "", integers in decimal, doubles as
// FormatDouble, bytes as they are, BIT holding the single byte 0 as "0",
// times as FormatTime.
std::string CellText(const Cell& c, TimeZoneMode mode);

}  // namespace db
