#include "logging/std_logger.h"

#include <cerrno>
#include <ctime>

#include "base/text.h"

namespace logging {

std::string FormatLine(std::string_view prefix, std::string_view message) {
  // The whole line is built first so that it leaves in one write.
  std::string line;
  line.reserve(prefix.size() + 20 + message.size() + 1);
  line.append(prefix).append(LineTimestamp()).append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

int LineLogger::PrintWithPrefix(std::string_view prefix, std::string_view message) {
  const std::string line = FormatLine(prefix, message);
  std::lock_guard lock(mu_);
  // The errno of a failure is taken before anything else can change it.
  return base::WriteAll(fd_, line) ? 0 : errno;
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

void Print(base::Sink& out, std::string_view message) {
  out.Write(base::Sink::kErr, FormatLine("", message));
}

}  // namespace stdlog

}  // namespace logging
