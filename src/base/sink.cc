#include "base/sink.h"

#include "base/text.h"

namespace base {

void Sink::Write(Stream s, std::string_view text) {
  if (fds_[s] >= 0) {
    (void)WriteAll(fds_[s], text);
    return;
  }
  std::lock_guard lock(mu_);
  kept_[s].append(text);
}

void Sink::Line(Stream s, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  Write(s, text);
}

std::string Sink::Text(Stream s) const {
  std::lock_guard lock(mu_);
  return kept_[s];
}

}  // namespace base
