/*
 * Turns the tls and timeout option values into connection settings, and a TlsMode back into its
 * option text. Spellings are matched exactly: "tRuE" is an error, not a default.
 */
#include "db/connection_options.h"

#include <array>
#include <cmath>
#include <utility>

namespace db {

base::Result<TlsMode> ParseTlsMode(std::string_view v) {
  if (v == "true" || v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "True") {
    return TlsMode::kVerify;
  }
  if (v == "false" || v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "False") {
    return TlsMode::kOff;
  }
  if (v == "skip-verify") return TlsMode::kSkipVerify;
  if (v == "preferred") return TlsMode::kPreferred;
  return base::Error("invalid DSN: tls must be true, skip-verify, preferred or false");
}

std::string_view TlsModeName(TlsMode mode) {
  switch (mode) {
    case TlsMode::kOff:
      return "false";
    case TlsMode::kPreferred:
      return "preferred";
    case TlsMode::kSkipVerify:
      return "skip-verify";
    case TlsMode::kVerify:
      return "true";
  }
  return "false";
}

base::Result<unsigned> ParseTimeoutSeconds(std::string_view value) {
  // The text has no subject because ParseOption in dsn.cc puts "invalid DSN: " and the option's
  // name in front of it.
  const base::Error bad("is not a duration such as 30s, 1m30s or 500ms");
  if (value == "0") return 0U;
  if (value.empty()) return bad;
  // Seconds per unit; longer unit names first so "ms" is not read as "m".
  constexpr std::array<std::pair<std::string_view, double>, 7> kUnits = {{
      {"ns", 1e-9},
      {"us", 1e-6},
      {"\xC2\xB5s", 1e-6},  // µs
      {"ms", 1e-3},
      {"s", 1.0},
      {"m", 60.0},
      {"h", 3600.0},
  }};
  // Each pass takes one number and its unit off the front and adds them up: "1m30s" gives 1 * 60,
  // then 30 * 1, so 90.
  double seconds = 0;
  while (!value.empty()) {
    std::size_t i = 0;
    double number = 0;
    bool digits = false;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
      number = number * 10 + (value[i++] - '0');
      digits = true;
    }
    if (i < value.size() && value[i] == '.') {
      double scale = 0.1;
      for (++i; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number += (value[i] - '0') * scale;
        scale /= 10;
        digits = true;
      }
    }
    // Refuses a unit without digits, such as "s" or ".s"; "1.s" and ".5s" both pass.
    if (!digits) return bad;
    value.remove_prefix(i);
    bool matched = false;
    for (const auto& [unit, factor] : kUnits) {
      if (value.starts_with(unit)) {
        seconds += number * factor;
        value.remove_prefix(unit.size());
        matched = true;
        break;
      }
    }
    // A bare number such as "30" ends here, since nothing is left to match a unit.
    if (!matched) return bad;
  }
  // The client library counts whole seconds in an unsigned int.
  if (seconds > 4294967295.0) return base::Error("is too long");
  // "500ms" is 0.5 and becomes 1; rounding down would give 0, which means no limit. The check
  // above keeps the cast within range.
  return static_cast<unsigned>(std::ceil(seconds));
}

}  // namespace db
