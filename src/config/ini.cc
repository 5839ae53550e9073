#include "config/ini.h"

#include <vector>

#include "base/text.h"
#include "config/read_file.h"

namespace config::ini {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";
constexpr int kMaxExpansions = 99;
// Stops references that multiply on every round from growing without end.
constexpr std::size_t kMaxExpandedSize = 1 << 20;

std::string_view TrimLeft(std::string_view s) {
  const auto first = s.find_first_not_of(kSpace);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view TrimRight(std::string_view s) {
  const auto last = s.find_last_not_of(kSpace);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A failure text for line `number`: what went wrong, then `shown` (a key
// name or the mask standing for the line), then where.
base::Error LineError(std::string_view what, std::string_view shown, std::size_t number) {
  return base::Error(std::string(what) + std::string(shown) + " (line " + std::to_string(number) +
                     ")");
}

class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(SplitLines(text)) {}

  base::Result<File> Run() {
    std::string section(kDefaultSection);
    while (next_ < lines_.size()) {
      const std::string_view line = TrimLeft(lines_[next_++]);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      base::Error err = line[0] == '[' ? Header(line, section) : KeyLine(line, section);
      if (!err.ok()) return err;
    }
    return std::move(file_);
  }

 private:
  base::Error Header(std::string_view line, std::string& section) {
    const auto close = line.rfind(']');
    // No part of a line that does not parse is shown: without its "]" or
    // its delimiter, nothing tells a name from a value.
    if (close == std::string_view::npos) return LineError("unclosed section: ", base::kMask, next_);
    if (close == 1) return LineError("empty section name", "", next_);
    section = std::string(line.substr(1, close - 1));
    file_.MutableSection(section);
    return {};
  }

  base::Error KeyLine(std::string_view line, const std::string& section) {
    const auto delim = line.find_first_of("=:");
    if (delim == std::string_view::npos) {
      return LineError("key-value delimiter not found: ", base::kMask, next_);
    }
    if (delim == 0) return LineError("empty key name: ", base::kMask, next_);
    const std::string key(base::TrimSpace(line.substr(0, delim)));
    base::Result<std::string> value = ReadValue(key, TrimLeft(line.substr(delim + 1)));
    if (!value.ok()) return value.error();
    file_.MutableSection(section)[key] = std::move(*value);
    return {};
  }

  base::Result<std::string> ReadValue(const std::string& key, std::string_view rest) {
    if (rest.starts_with("\"\"\"")) return ReadQuoted(key, rest, "\"\"\"");
    if (rest.starts_with("`")) return ReadQuoted(key, rest, "`");
    std::string_view v = TrimRight(rest);
    if (v.ends_with('\\')) return ReadContinued(v);
    if (const auto cut = v.find_first_of("#;"); cut != std::string_view::npos) {
      v = TrimRight(v.substr(0, cut));
    }
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.find(v[0], 1) == v.size() - 1) {
      v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
  }

  // Text up to the last delimiter on the line, or up to the first delimiter
  // on a following line, the line breaks kept.
  base::Result<std::string> ReadQuoted(const std::string& key, std::string_view rest,
                                       std::string_view delim) {
    const std::string_view body = rest.substr(delim.size());
    if (const auto close = body.rfind(delim); close != std::string_view::npos) {
      return std::string(body.substr(0, close));
    }
    const std::size_t key_line = next_;
    std::string out(body);
    while (next_ < lines_.size()) {
      const std::string_view line = lines_[next_++];
      const auto close = line.find(delim);
      out.append("\n").append(line.substr(0, close));
      if (close != std::string_view::npos) return out;
    }
    // A key with a blank in it is likely a key and its value run together (a
    // forgotten "=" before a value holding ':'): it is not shown.
    const bool plain_key = key.find_first_of(" \t") == std::string::npos;
    return LineError("unclosed multi-line value: ", plain_key ? key : std::string(base::kMask),
                     key_line);
  }

  // A value ending in a backslash continues on the next line (trimmed), as
  // long as the joined text ends in a backslash; no comment handling.
  std::string ReadContinued(std::string_view first) {
    std::string out(first);
    while (!out.empty() && out.back() == '\\') {
      out.pop_back();
      if (next_ >= lines_.size()) break;
      out.append(base::TrimSpace(lines_[next_++]));
    }
    return out;
  }

  std::vector<std::string_view> lines_;
  std::size_t next_ = 0;
  File file_;
};

struct Reference {
  std::size_t pos;
  std::size_t len;
  std::string_view name;
};

// The leftmost "%(name)s" with a non-empty name free of ")".
std::optional<Reference> FindReference(std::string_view v) {
  for (auto pos = v.find("%("); pos != std::string_view::npos; pos = v.find("%(", pos + 1)) {
    const auto close = v.find(')', pos + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > pos + 2 && close + 1 < v.size() && v[close + 1] == 's') {
      return Reference{pos, close + 2 - pos, v.substr(pos + 2, close - pos - 2)};
    }
  }
  return std::nullopt;
}

// The size of `v` once every `pattern` in it is replaced by `target`, scanning
// as base::ReplaceAll does. Checked before a round because one round can
// multiply the size by the number of references in the target (thousands).
std::size_t ExpandedSize(std::string_view v, std::string_view pattern, std::string_view target) {
  std::size_t hits = 0;
  for (auto pos = v.find(pattern); pos != std::string_view::npos;
       pos = v.find(pattern, pos + pattern.size())) {
    ++hits;
  }
  return v.size() - hits * pattern.size() + hits * target.size();
}

}  // namespace

File::Section& File::MutableSection(std::string_view name) {
  auto it = sections_.find(name);
  if (it == sections_.end()) it = sections_.emplace(std::string(name), Section()).first;
  return it->second;
}

std::optional<std::string> File::Raw(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(section);
  if (s == sections_.end()) return std::nullopt;
  const auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::optional<std::string> File::Value(std::string_view section, std::string_view key) const {
  std::optional<std::string> v = Raw(section, key);
  if (!v) return v;
  for (int round = 0; round < kMaxExpansions; ++round) {
    const std::optional<Reference> ref = FindReference(*v);
    if (!ref) break;
    std::optional<std::string> target;
    if (ref->name != key) target = Raw(section, ref->name);
    if (!target) target = Raw(kDefaultSection, ref->name);
    if (!target) break;
    const std::string pattern = v->substr(ref->pos, ref->len);
    if (ExpandedSize(*v, pattern, *target) > kMaxExpandedSize) break;
    *v = base::ReplaceAll(*v, pattern, *target);
  }
  return v;
}

base::Result<File> Parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return Parser(text).Run();
}

base::Result<File> Load(const std::string& path) {
  base::Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) return text.error();
  return Parse(*text);
}

}  // namespace config::ini
