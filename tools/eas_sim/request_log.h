#pragma once

// The log of received requests: one JSON object per line.

#include <nlohmann/json.hpp>
#include <string>

namespace eas_sim {

class RequestLog {
 public:
  RequestLog() = default;
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog();

  // Opens `path` for appending (created with mode 0644). An empty path means
  // no log. Returns false with the system's reason in `error`.
  bool Open(const std::string& path, std::string& error);

  // True when Open was given a path.
  bool enabled() const { return fd_ >= 0; }

  // Appends `entry` as one line with a single write, so lines from several
  // threads never interleave. Does nothing without a log. Any thread.
  void Write(const nlohmann::ordered_json& entry) const;

 private:
  int fd_ = -1;  // set by Open before the server starts, read-only afterwards
};

// The local time now as 2006-01-02T15:04:05.000+0800.
std::string NowText();

}  // namespace eas_sim
