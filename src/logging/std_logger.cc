#include "logging/std_logger.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "base/process.h"
#include "base/text.h"

namespace logging {

LineLogger::LineLogger(int fd, std::string prefix) : fd_(fd), prefix_(std::move(prefix)) {}

void LineLogger::SetPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
}

std::string LineLogger::prefix() const {
  std::lock_guard lock(mu_);
  return prefix_;
}

namespace {

// Builds the whole line first so that it leaves in one write.
std::string BuildLine(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + 20 + message.size() + 1);
  line.append(prefix).append(LineTimestamp()).append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

// Writes the line; 0 or the errno of the failure, taken before anything
// else can change it.
int WriteLine(int fd, const std::string& line) { return base::WriteAll(fd, line) ? 0 : errno; }

}  // namespace

int LineLogger::Print(std::string_view message) {
  std::lock_guard lock(mu_);
  return WriteLine(fd_, BuildLine(prefix_, message));
}

int LineLogger::PrintWithPrefix(std::string prefix, std::string_view message) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
  return WriteLine(fd_, BuildLine(prefix_, message));
}

std::string LineTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

namespace stdlog {

namespace {
// Never destroyed: background threads may still print while the process ends.
LineLogger& Std() {
  static LineLogger* const logger = new LineLogger(STDERR_FILENO, "");
  return *logger;
}
}  // namespace

void Print(std::string_view message) { (void)Std().Print(message); }

void Fatal(std::string_view message) {
  (void)Std().Print(message);
  base::ExitProcess(1);
}

}  // namespace stdlog

}  // namespace logging
