#pragma once

// The standard logger (standard error, "YYYY/MM/DD HH:MM:SS message") and the
// line logger it is made of, which the log file uses too.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/sink.h"

namespace logging {

// Writes lines "<prefix>YYYY/MM/DD HH:MM:SS <message>\n" (local time; no line
// feed added when the message ends in one) to a file descriptor, each line in
// one write under the logger's own lock. Safe from any thread.
class LineLogger {
 public:
  explicit LineLogger(int fd, std::string prefix = "") : fd_(fd), prefix_(std::move(prefix)) {}

  // Write one line with the logger's prefix, or with `prefix`, before the
  // timestamp. They return 0, or the errno of a failed or short write
  // (ENOSPC, EIO); the line is then lost, whole or in part.
  int Print(std::string_view message) { return PrintWithPrefix(prefix_, message); }
  int PrintWithPrefix(std::string_view prefix, std::string_view message);
  int fd() const { return fd_; }

 private:
  const int fd_;
  const std::string prefix_;
  std::mutex mu_;  // one line at a time on the descriptor
};

// Formats the date-and-time part of a logger line: "2006/01/02 15:04:05 ".
std::string LineTimestamp();

// A whole logger line: prefix, timestamp, message, and a line feed unless the
// message ends in one.
std::string FormatLine(std::string_view prefix, std::string_view message);

// The standard logger: lines without prefix on the sink's standard error.
namespace stdlog {
void Print(base::Sink& out, std::string_view message);
}  // namespace stdlog

}  // namespace logging
