/*
 * Turns the text of a setting into an integer, a boolean, a duration or a list of strings. The
 * integer forms share one path: ParseInteger takes off the sign, ParseWithBase picks the base from
 * the prefix, and ParseDigits checks each digit and the range. Durations are consumed from the
 * front, one element at a time, into an unsigned nanosecond total that gets its sign at the end.
 * ParseDurationField tries that form first and falls back to the integer path.
 */
#include "config/convert.h"

#include <array>
#include <limits>

#include "base/text.h"

namespace config {

namespace {

// 99 exceeds every base used here, so the single `d >= base` test in ParseDigits refuses stray
// characters as well as digits too large for the base.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits in `base` up to `limit`; nothing on an empty text, a stray
// character or overflow.
std::optional<uint64_t> ParseDigits(std::string_view s, unsigned base, uint64_t limit) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    const auto d = static_cast<unsigned>(DigitValue(c));
    if (d >= base) return std::nullopt;
    // Tests v * base + d > limit without computing it, since that could wrap. With limit
    // 9223372036854775807 and v = 922337203685477580, a 7 still fits and an 8 is refused.
    if (v > (limit - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

// Strips the base prefix and parses what follows.
std::optional<uint64_t> ParseWithBase(std::string_view s, uint64_t limit) {
  unsigned base = 10;
  std::size_t prefix = 0;
  // A lone "0" is too short for this branch and parses as decimal; otherwise its only digit would
  // be stripped as a prefix.
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        prefix = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        prefix = 2;
        break;
      case 'b':
      case 'B':
        base = 2;
        prefix = 2;
        break;
      default:  // a leading 0 alone means octal
        base = 8;
        prefix = 1;
        break;
    }
  }
  return ParseDigits(s.substr(prefix), base, limit);
}

struct Unit {
  std::string_view name;
  uint64_t ns;
};
constexpr std::array<Unit, 8> kUnits = {{{"ns", 1},
                                         {"us", 1000},
                                         {"\xC2\xB5s", 1000},  // micro sign
                                         {"\xCE\xBCs", 1000},  // Greek mu
                                         {"ms", 1000000},
                                         {"s", 1000000000},
                                         {"m", 60000000000},
                                         {"h", 3600000000000}}};

// One "<number>[.<fraction>]<unit>" element; adds its nanoseconds to `total`.
bool ParseDurationElement(std::string_view& s, uint64_t& total) {
  // One above the largest int64_t, so that the magnitude of the most negative duration still fits;
  // ParseDurationText narrows the range for positive ones.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const std::string_view whole = s.substr(0, i);
  std::string_view frac;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    frac = s.substr(start, i - start);
  }
  if (whole.empty() && frac.empty()) return false;
  // The unit runs up to the next digit or dot: "1h30m" yields "h" and leaves "30m", while "1h 30m"
  // yields "h " and fails.
  std::size_t u = i;
  while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
  const std::string_view unit_name = s.substr(i, u - i);
  const Unit* unit = nullptr;
  for (const Unit& candidate : kUnits) {
    if (candidate.name == unit_name) unit = &candidate;
  }
  if (unit == nullptr) return false;
  const std::optional<uint64_t> v = whole.empty() ? 0 : ParseDigits(whole, 10, kMax);
  if (!v || *v > kMax / unit->ns) return false;
  uint64_t ns = *v * unit->ns;
  double scale = 1;
  double f = 0;
  // Digits after the 18th are ignored. For "1.5s", f = 5 and scale = 10 add 500000000 ns; the cast
  // below drops any part of a nanosecond.
  for (const char c : frac.substr(0, 18)) f = f * 10 + (c - '0'), scale *= 10;
  ns += static_cast<uint64_t>(f * (static_cast<double>(unit->ns) / scale));
  // The first test must precede the second, where kMax - ns would otherwise wrap.
  if (ns > kMax || total > kMax - ns) return false;
  total += ns;
  s.remove_prefix(u);
  return true;
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  const std::optional<uint64_t> v = ParseWithBase(s, kMaxPositive + (negative ? 1 : 0));
  if (!v) return std::nullopt;
  // Negating while unsigned also works for 2^63, whose negative is the int64_t minimum but which
  // has no positive int64_t form.
  if (negative) return static_cast<int64_t>(0 - *v);
  return static_cast<int64_t>(*v);
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  return ParseWithBase(s, std::numeric_limits<uint64_t>::max());
}

std::optional<bool> ParseBoolean(std::string_view s) {
  static constexpr std::array<std::string_view, 13> kTrue = {
      "1", "t", "T", "true", "TRUE", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"};
  static constexpr std::array<std::string_view, 13> kFalse = {
      "0", "f", "F", "false", "FALSE", "False", "NO", "no", "No", "n", "OFF", "off", "Off"};
  for (const std::string_view w : kTrue) {
    if (s == w) return true;
  }
  for (const std::string_view w : kFalse) {
    if (s == w) return false;
  }
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> ParseDurationText(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Needed before the loop, which refuses a number without a unit. The sign is already gone, so
  // "-0" is accepted too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!ParseDurationElement(s, total)) return std::nullopt;
  }
  constexpr uint64_t kMaxPositive = std::numeric_limits<int64_t>::max();
  if (!negative && total > kMaxPositive) return std::nullopt;
  const auto count = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(count);
}

std::optional<std::chrono::nanoseconds> ParseDurationField(std::string_view s) {
  if (const auto d = ParseDurationText(s); d && d->count() > 0) return d;
  if (const auto n = ParseInteger(s)) return std::chrono::nanoseconds(*n);
  return std::nullopt;
}

std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      items.emplace_back(base::TrimSpace(item));
      item.clear();
    } else if (s[i] != '\\') {
      item.push_back(s[i]);
    } else if (i + 1 < s.size()) {
      const char next = s[++i];
      if (next != ',' && next != '\\') item.push_back('\\');
      item.push_back(next);
    }
  }
  // Emptiness is tested before trimming, so "a, " ends with an empty item while "a," does not.
  if (!item.empty()) items.emplace_back(base::TrimSpace(item));
  return items;
}

}  // namespace config
