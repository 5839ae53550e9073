#pragma once

// The SQL echo: one line on standard output per statement the raw-SQL engine
// sent, written after the statement ran.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/sink.h"
#include "db/engine.h"

namespace db {

// "12ns", "850.000µs", "1.234ms", "2.500s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The echo line with its line feed:
//   [db] [info] 2021/10/05 14:03:07.123456 [SQL] SELECT 1 WHERE ? [5] - 1.234ms
// The date and time are local, to the microsecond; arguments are separated by
// blanks.
std::string FormatEchoLine(std::chrono::system_clock::time_point when, std::string_view sql,
                           std::span<const Arg> args, std::chrono::nanoseconds took);

// Writes the line for a statement that took `took` and ended now to the
// sink's standard output, in one write.
void Echo(base::Sink& out, std::string_view sql, std::span<const Arg> args,
          std::chrono::nanoseconds took);

}  // namespace db
