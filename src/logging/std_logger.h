#pragma once

// The standard logger (standard error, "YYYY/MM/DD HH:MM:SS message") and the
// line logger it is made of, which the log file and the ORM's writer use too.

#include <mutex>
#include <string>
#include <string_view>

namespace logging {

// Writes lines "<prefix>YYYY/MM/DD HH:MM:SS <message>\n" (local time; no line
// feed added when the message ends in one) to a file descriptor, each line in
// one write under the logger's own lock. Safe from any thread.
class LineLogger {
 public:
  LineLogger(int fd, std::string prefix);

  void SetPrefix(std::string prefix);
  std::string prefix() const;
  // Both return 0, or the errno of a failed or short write (ENOSPC, EIO);
  // the line is then lost, whole or in part.
  int Print(std::string_view message);
  // Sets the prefix and writes one line under one hold of the lock, so no
  // other call's prefix can slip in between.
  int PrintWithPrefix(std::string prefix, std::string_view message);
  int fd() const { return fd_; }

 private:
  const int fd_;
  mutable std::mutex mu_;
  std::string prefix_;  // guarded by mu_
};

// Formats the date-and-time part of a logger line: "2006/01/02 15:04:05 ".
std::string LineTimestamp();

// The process-wide standard logger on standard error, without prefix.
namespace stdlog {
void Print(std::string_view message);
// Writes the line, then ends the process with status 1 (flush, then _Exit).
[[noreturn]] void Fatal(std::string_view message);
}  // namespace stdlog

}  // namespace logging
