#pragma once

// The console logger: levelled key=value lines on standard error, used by the
// batch for its per-record failure lines.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "base/sink.h"

namespace logging {

enum class ConsoleLevel : int { panic = 0, fatal, error, warning, info, debug, trace };

// Writes entries on the sink's standard error. The threshold is info until
// logInit. Safe from any thread.
class ConsoleLogger {
 public:
  explicit ConsoleLogger(base::Sink& out) : out_(out) {}

  // Sets the threshold to debug (trace is dropped) and plain, uncoloured lines.
  void logInit() { threshold_.store(static_cast<int>(ConsoleLevel::debug)); }

  // Writes one entry if its level passes the threshold; one write per line.
  void Log(ConsoleLevel level, std::string_view msg);
  void Error(std::string_view msg) { Log(ConsoleLevel::error, msg); }

 private:
  base::Sink& out_;
  std::atomic<int> threshold_{static_cast<int>(ConsoleLevel::info)};
};

// The line for one entry, with its line feed:
//   time="2021-10-05T14:03:07+08:00" level=error msg="EasBatch() :timeout"
std::string FormatConsoleLine(std::chrono::system_clock::time_point when, ConsoleLevel level,
                              std::string_view msg);

}  // namespace logging
