#pragma once

// The line format of the files that keep outcomes (the pending file and the
// journal): fields separated by tabs, a version tag first and a checksum
// last, one record per line:
//   <tag> <TAB> field <TAB> ... <TAB> checksum <LF>
// `checksum` is the FNV-1a 32-bit hash (8 lower-case hex digits) of
// everything before its tab. In fields, "%", tab, line feed, carriage return
// and the other control bytes (below 0x20, and 0x7F) are written as "%XX"
// (two upper-case hex digits); every other byte as it is, so Chinese text
// stays readable and invalid UTF-8 comes back byte for byte.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synceas {

// The line of `fields` under `tag`, line feed included.
std::string SealLine(std::string_view tag, std::initializer_list<std::string_view> fields);
// The same appended to `out`, after what it holds.
void SealLineAppend(std::string& out, std::string_view tag,
                    std::initializer_list<std::string_view> fields);
// The same into `line` (its old text replaced), to reuse its buffer.
void SealLineInto(std::string& line, std::string_view tag,
                  std::initializer_list<std::string_view> fields);

// The fields of a line (without its line feed) sealed under `tag`; nothing
// when the checksum does not match, the tag differs or an escape is malformed.
std::optional<std::vector<std::string>> OpenLine(std::string_view tag, std::string_view line);

// The fields of a line whatever its checksum, unescaped where possible: for
// naming what a damaged line may hold. The tag is the first field.
std::vector<std::string> LooseFields(std::string_view line);

// A line of a file that is not a record.
struct BadLine {
  std::size_t number = 0;  // 1-based
  std::string text;        // the line as it stands, without its line feed
  bool torn = false;       // the last line, cut short (no line feed): an append a crash cut
};

// Splits `text` into lines; each line that `parse` accepts is kept by it,
// every other is returned. A last line without its line feed that `parse`
// accepts counts (it lost only the line feed).
template <class Parse>
std::vector<BadLine> SplitLines(std::string_view text, Parse&& parse) {
  std::vector<BadLine> bad;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto lf = text.find('\n');
    const bool last = lf == std::string_view::npos;
    const std::string_view line = text.substr(0, lf);
    if (!parse(line)) bad.push_back({number, std::string(line), last});
    text.remove_prefix(last ? text.size() : lf + 1);
  }
  return bad;
}

// Whether the file behind `fd` ends in something other than a line feed: the
// rest of an append that a crash cut short.
bool EndsTorn(int fd);

// Appends `line` to the open file `fd`, closing off a torn last line first so
// that it stays a line of its own. Returns the errno of a failed write, 0.
int AppendLine(int fd, std::string line);

// A document key in one form: a key of decimal digits without its leading
// zeros ("02001" and "2001" name the same row of a number column); any
// other key as it stands.
std::string CanonicalKey(std::string_view key);

}  // namespace synceas
