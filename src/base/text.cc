/*
 * Trims, joins, replaces and compares text, and writes it to a descriptor. TrimSpace returns a
 * view into its input, so the caller's text must outlive the result; the joining and replacing
 * functions build new strings.
 */
#include "base/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would be found at pos again and again without moving it, and the loop would
  // not end.
  if (from.empty()) return std::string(s);
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos)).append(to);
    // Continues behind the match in `s`, so inserted text is not searched again: "aaa" with "aa"
    // replaced by "a" gives "aa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string MaskSecret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  return ReplaceAll(text, secret, kMask);
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The kernel may take only a part: after 3 of 10 bytes, the next call starts at the fourth.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace base
