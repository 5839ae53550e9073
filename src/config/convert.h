#pragma once

// Conversions of settings values to field types. Each returns nothing when
// the text does not convert; the caller then leaves the field unchanged.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Optional sign, then digits: decimal, hexadecimal after "0x", octal after
// "0o" or a leading "0", binary after "0b" (prefix letters in either case).
// Outside the signed 64-bit range: nothing.
std::optional<int64_t> ParseInteger(std::string_view s);

// As ParseInteger without a sign, in the unsigned 64-bit range.
std::optional<uint64_t> ParseUnsigned(std::string_view s);

// The words 1 t T true TRUE True YES yes Yes y ON on On, and their opposites
// 0 f F false FALSE False NO no No n OFF off Off.
std::optional<bool> ParseBoolean(std::string_view s);

// A duration text: optional sign, then one or more decimal numbers, each with
// an optional fraction and a unit (ns, us, µs, ms, s, m, h), e.g. "1h30m" or
// "-1.5s"; "0" alone is zero. Out of the signed 64-bit nanosecond range: nothing.
std::optional<std::chrono::nanoseconds> ParseDurationText(std::string_view s);

// The duration field rule: a positive duration text, else an integer count
// of nanoseconds (whatever its sign), else nothing.
std::optional<std::chrono::nanoseconds> ParseDurationField(std::string_view s);

// Splits at "," into trimmed items: "\," keeps a comma in the item, "\\"
// gives one backslash, a backslash before any other character stays with it;
// a "," at the very end adds no empty item.
std::vector<std::string> SplitList(std::string_view s);

}  // namespace config
