// Fuzz target: the settings file reader (conf/app.ini), the conversions of its
// values, and the mapping of a parsed file onto the settings records.
//
// Besides "no crash, no sanitizer report", each input checks:
//   - a failure text begins with one of the texts the reader documents and
//     ends in " (line N)", N a line of the file; between the two it shows
//     the mask, nothing, or (for a value never closed) a key name;
//   - the same file with CR LF line ends reads the same (values, failures);
//   - Value exists exactly when Raw does and equals it when there is no
//     "%(" reference to expand;
//   - ParseInteger and ParseUnsigned agree with each other and with
//     std::from_chars, ParseDurationText adds up ("1h" twice is 2h) and
//     negates, and SplitList gives back the items it was made from.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/convert.h"
#include "config/ini.h"
#include "config/settings.h"
#include "config/settings_internal.h"
#include "fuzz_check.h"

namespace {

using config::ini::File;
using fuzz::Check;

constexpr std::size_t kMaxNames = 32;   // sections and keys tried per input
constexpr std::size_t kMaxValues = 16;  // values expanded and converted per input

// Section and key names the text may define: each header's name and the
// trimmed text before each line's first delimiter, plus the sections the
// program reads. A superset of what the reader keeps is fine.
struct Names {
  std::set<std::string> sections{std::string(config::ini::kDefaultSection), "app", "server",
                                 "database", "comm"};
  std::set<std::string> keys;
};

Names CandidateNames(std::string_view text) {
  Names names;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = base::TrimSpace(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      const auto close = line.rfind(']');
      if (close != std::string_view::npos && close > 1 && names.sections.size() < kMaxNames) {
        names.sections.emplace(line.substr(1, close - 1));
      }
    } else if (const auto delim = line.find_first_of("=:");
               delim != std::string_view::npos && names.keys.size() < kMaxNames) {
      names.keys.emplace(base::TrimSpace(line.substr(0, delim)));
    }
  }
  return names;
}

void CheckFailureText(std::string_view file, const base::Error& err) {
  static constexpr std::string_view kTexts[] = {
      "unclosed section: ", "empty section name",
      "key-value delimiter not found: ", "empty key name: ", "unclosed multi-line value: "};
  const std::string& text = err.text();
  const auto* known = std::find_if(std::begin(kTexts), std::end(kTexts),
                                   [&](std::string_view t) { return text.starts_with(t); });
  Check(known != std::end(kTexts), "a parse failure with an undocumented text");
  const auto at = text.rfind(" (line ");
  Check(at != std::string::npos && text.ends_with(")"), "a parse failure without its line");
  const std::string_view digits = std::string_view(text).substr(at + 7, text.size() - at - 8);
  std::size_t line = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
  const auto lines = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + 1;
  Check(ec == std::errc() && end == digits.data() + digits.size() && line >= 1 && line <= lines,
        "a parse failure names a line the file does not have");
  const std::string_view shown = std::string_view(text).substr(known->size(), at - known->size());
  Check(*known == "unclosed multi-line value: " || shown.empty() || shown == "******",
        "a parse failure shows part of its line");
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The same text with CR LF line ends reads the same, provided it held no CR.
void CheckLineEnds(std::string_view text, const base::Result<File>& lf, const Names& names) {
  if (text.find('\r') != std::string_view::npos) return;
  const base::Result<File> crlf = config::ini::Parse(WithCrLf(text));
  Check(crlf.ok() == lf.ok(), "CR LF line ends change whether the file reads");
  if (!lf.ok()) {
    Check(crlf.error().text() == lf.error().text(), "CR LF line ends change the failure text");
    return;
  }
  for (const std::string& s : names.sections) {
    Check(crlf->HasSection(s) == lf->HasSection(s), "CR LF line ends change the sections");
    for (const std::string& k : names.keys) {
      Check(crlf->Raw(s, k) == lf->Raw(s, k), "CR LF line ends change a value");
    }
  }
}

void CheckInteger(std::string_view s) {
  if (s.empty() || s[0] == '+' || s[0] == '-') return;
  const std::optional<uint64_t> u = config::ParseUnsigned(s);
  const std::optional<int64_t> i = config::ParseInteger(s);
  const std::optional<int64_t> neg = config::ParseInteger("-" + std::string(s));
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (!u) {
    Check(!i && !neg, "ParseInteger reads a text ParseUnsigned refuses");
    return;
  }
  Check(i == (*u <= kMax ? std::optional<int64_t>(static_cast<int64_t>(*u)) : std::nullopt),
        "ParseInteger and ParseUnsigned disagree");
  Check(
      neg == (*u <= kMax + 1 ? std::optional<int64_t>(static_cast<int64_t>(0 - *u)) : std::nullopt),
      "ParseInteger of the negated text is not the negated value");
  // Plain decimal and "0x" hexadecimal texts read as std::from_chars reads them.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string_view digits = hex ? s.substr(2) : s;
  if (!hex && s.size() > 1 && s[0] == '0') return;  // octal and binary forms
  uint64_t want = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), want, hex ? 16 : 10);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    Check(*u == want, "ParseUnsigned differs from std::from_chars");
  }
}

void CheckDuration(std::string_view s) {
  if (s.empty() || s[0] == '+' || s[0] == '-' || s == "0") return;
  const auto d = config::ParseDurationText(s);
  if (!d) return;
  Check(d->count() >= 0, "an unsigned duration text reads negative");
  const auto neg = config::ParseDurationText("-" + std::string(s));
  Check(neg && *neg == -*d, "a negated duration text does not read negated");
  if (d->count() <= std::numeric_limits<int64_t>::max() / 2) {
    const auto twice = config::ParseDurationText(std::string(s) + std::string(s));
    Check(twice && *twice == 2 * *d, "a duration text written twice does not read double");
  }
}

// Items joined back with their commas and backslashes escaped split the same.
void CheckList(std::string_view s) {
  const std::vector<std::string> items = config::SplitList(s);
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined.push_back(',');
    for (const char c : items[i]) {
      if (c == ',' || c == '\\') joined.push_back('\\');
      joined.push_back(c);
    }
  }
  if (!items.empty() && items.back().empty()) joined.push_back(' ');  // keeps a last empty item
  Check(config::SplitList(joined) == items, "SplitList does not read back its own items");
}

void CheckValues(const File& file, const Names& names) {
  std::size_t expanded = 0;
  for (const std::string& s : names.sections) {
    for (const std::string& k : names.keys) {
      const std::optional<std::string> raw = file.Raw(s, k);
      if (!raw || expanded++ >= kMaxValues) continue;
      const std::optional<std::string> value = file.Value(s, k);
      Check(value.has_value(), "Value is absent where Raw is present");
      if (raw->find("%(") == std::string::npos) Check(*value == *raw, "Value changed a plain text");
      CheckInteger(*value);
      CheckDuration(*value);
      CheckList(*value);
      (void)config::ParseBoolean(*value);
      (void)config::ParseDurationField(*value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const base::Result<File> file = config::ini::Parse(text);
  const Names names = CandidateNames(text);
  CheckLineEnds(text, file, names);
  if (!file.ok()) {
    CheckFailureText(text, file.error());
    return 0;
  }
  CheckValues(*file, names);
  config::App app;
  config::Server server;
  config::Database database;
  config::Comm comm;
  config::Settings records{app, server, database, comm};
  config::ApplySettings(*file, "/opt/easync/", records);
  Check(server.CrtPath.starts_with("/opt/easync/") && server.KeyPath.starts_with("/opt/easync/"),
        "CrtPath or KeyPath lost the program directory");
  return 0;
}
