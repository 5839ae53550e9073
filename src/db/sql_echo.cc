/*
 * Turns a finished statement into one line of text and hands it to a sink. Echo supplies the
 * current time, FormatEchoLine puts the stamp, the statement and its arguments together, and
 * FormatDuration picks the unit for the time taken. Nothing is kept between calls.
 */
#include "db/sql_echo.h"

#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace db {

std::string FormatDuration(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  char buf[48];
  if (ns < 1000) {
    std::snprintf(buf, sizeof buf, "%lldns", static_cast<long long>(ns));
  } else if (ns < 1000000) {
    std::snprintf(buf, sizeof buf, "%.3fµs", static_cast<double>(ns) / 1e3);
  } else if (ns < 1000000000) {
    // The unit is chosen before rounding, so 999999999 ns stays in this branch and prints as
    // "1000.000ms".
    std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(ns) / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.3fs", static_cast<double>(ns) / 1e9);
  }
  return buf;
}

std::string FormatEchoLine(std::chrono::system_clock::time_point when, std::string_view sql,
                           std::span<const Arg> args, std::chrono::nanoseconds took) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count() % 1000000;
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[64];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  // strftime's count leaves out the terminating null, so the fraction is written over it. The
  // remainder is negative for a time before 1970: -1 becomes 999999.
  std::snprintf(stamp + n, sizeof stamp - n, ".%06lld",
                static_cast<long long>(micros < 0 ? micros + 1000000 : micros));

  std::string line = "[db] [info] ";
  line.append(stamp).append(" [SQL] ").append(sql).append(" [");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line.append(ArgText(args[i]));
  }
  line.append("] - ").append(FormatDuration(took)).push_back('\n');
  return line;
}

void Echo(base::Sink& out, std::string_view sql, std::span<const Arg> args,
          std::chrono::nanoseconds took) {
  out.Write(base::Sink::kOut, FormatEchoLine(std::chrono::system_clock::now(), sql, args, took));
}

}  // namespace db
