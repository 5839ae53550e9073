/*
 * Sends text straight to a descriptor or, under the mutex, into a string per stream, with each
 * line joined to its line feed before it is handed to Write.
 */
#include "base/sink.h"

#include <array>
#include <cstring>

#include "base/text.h"

namespace base {

void Sink::Write(Stream s, std::string_view text) {
  // fds_ is const, so this test needs no lock.
  if (fds_[s] >= 0) {
    (void)WriteAll(fds_[s], text);
    return;
  }
  std::lock_guard lock(mu_);
  kept_[s].append(text);
}

void Sink::Line(Stream s, std::string_view line) { Line(s, {line}); }

void Sink::Line(Stream s, std::initializer_list<std::string_view> pieces) {
  // Most lines are short: joined on the stack, without an allocation.
  std::array<char, 256> buf;
  // Starts at 1 for the line feed: 255 bytes of pieces still fit the stack buffer, 256 take the
  // string below.
  std::size_t size = 1;
  for (const std::string_view p : pieces) size += p.size();
  if (size <= buf.size()) {
    char* at = buf.data();
    for (const std::string_view p : pieces) {
      if (!p.empty()) std::memcpy(at, p.data(), p.size());
      at += p.size();
    }
    *at = '\n';
    Write(s, std::string_view(buf.data(), size));
    return;
  }
  std::string text;
  text.reserve(size);
  for (const std::string_view p : pieces) text.append(p);
  text.push_back('\n');
  Write(s, text);
}

std::string Sink::Text(Stream s) const {
  std::lock_guard lock(mu_);
  return kept_[s];
}

}  // namespace base
