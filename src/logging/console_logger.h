#pragma once

// The console logger: levelled key=value lines on standard error, used by the
// batch for its per-record failure lines.

#include <chrono>
#include <string>
#include <string_view>

namespace logging {

enum class ConsoleLevel : int { panic = 0, fatal, error, warning, info, debug, trace };

// Sets the threshold to debug (trace is dropped) and plain, uncoloured lines.
void logInit();

// Writes one entry if its level passes the threshold; one write per line.
void ConsoleLog(ConsoleLevel level, std::string_view msg);
inline void ConsoleError(std::string_view msg) { ConsoleLog(ConsoleLevel::error, msg); }

// The line for one entry, with its line feed:
//   time="2021-10-05T14:03:07+08:00" level=error msg="EasBatch() :timeout"
std::string FormatConsoleLine(std::chrono::system_clock::time_point when, ConsoleLevel level,
                              std::string_view msg);

}  // namespace logging
