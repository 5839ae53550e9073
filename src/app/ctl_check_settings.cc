/*
 * CheckSettingsFile has config::Setup parse the file first; if that succeeds, WarnCutSecrets scans
 * the raw text line by line for secrets that a comment sign would shorten. The scan needs the raw
 * text because the parsed settings hold such a value already cut. Findings go to the caller's
 * report, and a file without findings adds no line.
 */
#include "app/ctl_check_settings.h"

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <string_view>

#include "base/text.h"
#include "config/read_file.h"
#include "config/settings.h"

namespace app {
namespace {

// The path an administrator knows: the links of the program directory
// resolved, as far as they exist.
std::string RealPath(const std::string& path) {
  // With the error_code overload a failed resolution doesn't throw, and the path is then shown as
  // it was given.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : real.string();
}

// Whether `key` names a password or another secret.
bool SecretKey(std::string_view key) {
  // Matches anywhere in the key and in any case, so DB_PASSWORD counts. The unsigned char cast
  // matters because std::tolower is undefined for negative char values.
  std::string lower(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
    v.remove_suffix(1);
  }
  return v;
}

// WARN lines for secrets cut at an unquoted "#" or ";"; never shows a value.
void WarnCutSecrets(const std::string& text, const std::string& path, CheckReport& report) {
  std::istringstream in(text);
  std::string section;
  std::size_t number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A copy, since `line` views `raw`, which the next getline overwrites.
      section = std::string(line.substr(1, line.find(']') - 1));
      continue;
    }
    const auto delim = line.find_first_of("=:");
    if (delim == std::string_view::npos || delim == 0) continue;
    const std::string_view key = Trim(line.substr(0, delim));
    const std::string_view value = Trim(line.substr(delim + 1));
    if (!SecretKey(key) || value.starts_with('`') || value.starts_with("\"\"\"")) continue;
    // For `password = ab#cd` the value is "ab#cd" and cut is 2, so the warning quotes "#" and
    // names the key, never the value.
    const auto cut = value.find_first_of("#;");
    if (cut == std::string_view::npos || value.ends_with('\\')) continue;
    report.Warn(
        fmt::format("settings file {} line {}", path, number),
        fmt::format("the value of {} in [{}] holds an unquoted \"{}\": the rest of the line is "
                    "read as a comment and the value is cut there, so the server gets another "
                    "one; write the value between backquotes: {} = `...`",
                    key, section, value[cut], key));
  }
}

}  // namespace

bool CheckSettingsFile(const std::string& program_dir, CheckReport& report) {
  const std::string path = RealPath(program_dir + "conf/app.ini");
  base::Result<config::AppIni> settings = config::Setup(program_dir);
  if (!settings.ok()) {
    report.Line(fmt::format("settings file {}", path), settings.error());
    return false;
  }
  auto text = config::ReadWholeFile(program_dir + "conf/app.ini");
  // If this second read fails, the warnings are skipped and the result stays true, as the parse
  // has succeeded.
  if (text.ok()) WarnCutSecrets(*text, path, report);
  return true;
}

}  // namespace app
