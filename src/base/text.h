#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

// Removes ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string_view TrimSpace(std::string_view s);

// Replaces every occurrence of `from` (non-empty), scanning left to right
// without overlaps.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// The texts joined end to end, in one allocation.
std::string Concat(std::initializer_list<std::string_view> parts);

// Equal when each ASCII letter is compared without its case (other bytes as
// they are): how column, key and scheme names are matched.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// The mask that stands for a secret in any output.
inline constexpr std::string_view kMask = "******";

// Replaces every occurrence of `secret` in `text` by kMask. An empty secret
// leaves the text as it is. Every text that may hold a password passes through
// here before it is written anywhere.
std::string MaskSecret(std::string_view text, std::string_view secret);

// Writes all of `data` to file descriptor `fd` with as few write calls as the
// kernel allows (one, normally), retrying on EINTR. Returns false on failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace base
