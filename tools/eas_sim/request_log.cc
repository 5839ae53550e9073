/*
 * Appends JSON objects as lines to a file through a raw descriptor, and formats the local time for
 * them. Open sets the descriptor that Write uses and the destructor closes; while it is negative,
 * both do nothing.
 */
#include "request_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace eas_sim {

RequestLog::~RequestLog() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool RequestLog::Open(const std::string& path, std::string& error) {
  if (path.empty()) {
    return true;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = fmt::format("cannot open log file {}: {}", path, std::strerror(errno));
    return false;
  }
  return true;
}

void RequestLog::Write(const nlohmann::ordered_json& entry) const {
  if (fd_ < 0) {
    return;
  }
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw. Line feeds
  // inside texts come out escaped, so an entry stays on one line.
  std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  // O_APPEND puts each write at the end as a whole; retry only what is left.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;  // a full disk loses the line, not the answer
    }
    done += static_cast<size_t>(n);
  }
}

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Only the part below a second is kept: 1700000000042 ms leaves 42, printed as "042".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char date[32];
  char zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  return fmt::format("{}.{:03d}{}", date, static_cast<int>(ms.count()), zone);
}

}  // namespace eas_sim
