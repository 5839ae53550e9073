#pragma once

// Reader of the settings file format (INI with this program's rules):
//   - a UTF-8 byte-order mark at the start is skipped; leading blanks of every
//     line are ignored; empty lines and lines starting with "#" or ";" too;
//   - "[name]" starts a section (name between "[" and the last "]", taken
//     exactly); a repeated name continues the earlier section; keys before
//     the first header belong to section "DEFAULT";
//   - "key = value" or "key: value"; the key is trimmed and case-sensitive; a
//     repeated key replaces the earlier value;
//   - values: """triple quoted""" or `backquoted` (both may span lines),
//     otherwise trailing blanks go, a trailing backslash joins the next line
//     (trimmed), else a "#" or ";" starts a comment (also inside quotes), and
//     one pair of enclosing " or ' is removed;
//   - %(name)s in a value is replaced when the value is read (Value).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace config::ini {

inline constexpr std::string_view kDefaultSection = "DEFAULT";

class File {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;

  bool HasSection(std::string_view name) const { return sections_.contains(name); }
  // The raw value as read from the file, or nothing when section or key is absent.
  std::optional<std::string> Raw(std::string_view section, std::string_view key) const;
  // The value with its %(name)s references replaced: by key `name` of the same
  // section, else of "DEFAULT" (also when a key refers to itself); repeated on
  // the result at most 99 times, stopping at a reference found nowhere or
  // before a round that would make the value longer than 1 MiB.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  // For the parser.
  Section& MutableSection(std::string_view name);

 private:
  std::map<std::string, Section, std::less<>> sections_;
};

// Parses the text of a settings file. Failure texts name the line (its
// number from 1, as counted in the file) and never show a value:
//   "unclosed section: ****** (line N)", "empty section name (line N)",
//   "key-value delimiter not found: ****** (line N)",
//   "empty key name: ****** (line N)" (base::kMask for the line), and
//   "unclosed multi-line value: <key> (line N)", N the line of the key.
base::Result<File> Parse(std::string_view text);

// Reads and parses the file at `path`; a read failure names the path and reason.
base::Result<File> Load(const std::string& path);

}  // namespace config::ini
