/*
 * Writes and reads back checksummed, tab-separated record lines, and appends them to a file that
 * may end in a half-written line. Sealing escapes each field, joins the fields behind the tag and
 * hashes the result; OpenLine goes the other way and gives nothing at the first mismatch. Because
 * escaping removes tabs and line feeds from the fields, those two bytes can serve as separators.
 * LooseFields skips the checks for lines that OpenLine refuses. CanonicalKey stands apart and only
 * normalises document keys.
 */
#include "synceas/record_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/text.h"

namespace synceas {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// "%" has to be escaped as well, or a field holding the text "%09" would come back as a tab.
constexpr bool MustEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

constexpr std::array<bool, 256> MakeEscapeTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = MustEscape(static_cast<unsigned char>(c));
  return t;
}
constexpr std::array<bool, 256> kMustEscape = MakeEscapeTable();

// Appends `s` with the bytes MustEscape names written as "%XX": the runs
// between them are appended whole, as fields rarely hold any.
void AppendEscaped(std::string& out, std::string_view s) {
  // Unsigned bytes keep the table index within 0 to 255; a plain char may be negative for
  // non-ASCII text.
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = begin + s.size();
  const unsigned char* run = begin;
  for (const unsigned char* p = begin; p != end; ++p) {
    if (!kMustEscape[*p]) continue;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    // A tab, 0x09, gives the digits 0 and 9, so "%09" is written.
    const char escape[3] = {'%', kHex[*p >> 4], kHex[*p & 0xF]};
    out.append(escape, 3);
    run = p + 1;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
}

// Lower-case digits are refused: "%0A" reads as a line feed, while "%0a" makes the field
// malformed.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of AppendEscaped; false for a malformed escape or a byte that
// AppendEscaped would have escaped.
bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c != '%') {
      if (MustEscape(c)) return false;
      out.push_back(s[i]);
      continue;
    }
    // Two digits must follow: "%4" has size 2 and fails at i = 0, "%41" has size 3 and passes,
    // giving 4 * 16 + 1 = 65, "A".
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]);
    const int lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (const auto* const end = p + s.size(); p != end; ++p) {
    // The product wraps modulo 2^32, which is part of the hash; unsigned arithmetic makes that
    // well defined.
    h = (h ^ *p) * 16777619u;
  }
  return h;
}

void AppendHex8(std::string& out, uint32_t v) {
  constexpr char kLowerHex[] = "0123456789abcdef";
  char digits[8];
  // Fills from the right with the lowest four bits first, so 0x1f becomes "0000001f", padded to
  // the fixed width.
  for (std::size_t i = 8; i-- > 0; v >>= 4) digits[i] = kLowerHex[v & 0xF];
  out.append(digits, 8);
}

// Returns one field more than there are tabs, so even an empty line gives one empty field and
// front() is valid in OpenLine. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

// The tag and fields must not point into `out`, since growing it can move its buffer. The tag is
// written unescaped, so it must hold no tab or line feed.
void SealLineAppend(std::string& out, std::string_view tag,
                    std::initializer_list<std::string_view> fields) {
  std::size_t size = tag.size() + 10;  // the checksum and its tab, the line feed
  for (const std::string_view f : fields) size += f.size() + 1;
  // The checksum covers only the text from here on, not the lines `out` already holds.
  const std::size_t start = out.size();
  out.reserve(start + size + 8);  // room for a few escapes
  out.append(tag);
  for (const std::string_view f : fields) {
    out.push_back('\t');
    AppendEscaped(out, f);
  }
  const std::string_view whole = out;
  const uint32_t sum = Fnv1a(whole.substr(start));
  out.push_back('\t');
  AppendHex8(out, sum);
  out.push_back('\n');
}

void SealLineInto(std::string& line, std::string_view tag,
                  std::initializer_list<std::string_view> fields) {
  line.clear();
  SealLineAppend(line, tag, fields);
}

std::string SealLine(std::string_view tag, std::initializer_list<std::string_view> fields) {
  std::string line;
  SealLineInto(line, tag, fields);
  return line;
}

std::optional<std::vector<std::string>> OpenLine(std::string_view tag, std::string_view line) {
  // The last tab is the one before the checksum, as tabs inside fields are escaped.
  const auto last_tab = line.rfind('\t');
  if (last_tab == std::string_view::npos) return std::nullopt;
  std::string sum;
  AppendHex8(sum, Fnv1a(line.substr(0, last_tab)));
  if (line.substr(last_tab + 1) != sum) return std::nullopt;
  const std::vector<std::string_view> raw = SplitTabs(line.substr(0, last_tab));
  if (raw.front() != tag) return std::nullopt;
  std::vector<std::string> fields(raw.size() - 1);
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (!Unescape(raw[i], fields[i - 1])) return std::nullopt;
  }
  return fields;
}

std::vector<std::string> LooseFields(std::string_view line) {
  std::vector<std::string> fields;
  for (const std::string_view raw : SplitTabs(line)) {
    std::string text;
    // A malformed field is kept raw, since partly unescaped text would mislead. The checksum comes
    // back as an ordinary last field.
    if (!Unescape(raw, text)) text = std::string(raw);
    fields.push_back(std::move(text));
  }
  return fields;
}

bool EndsTorn(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  // pread leaves the file offset where it is. An empty file, or one that cannot be examined,
  // counts as not torn.
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// After a torn "ab", appending "cd" with its line feed writes a line feed first, so "ab" stays a
// bad line of its own and "cd" remains readable.
int AppendLine(int fd, std::string line) {
  if (EndsTorn(fd)) {
    // A new string rather than an insert at the front, whose inlined move
    // GCC 12 at -O3 takes for an overlapping copy.
    std::string closed(1, '\n');
    closed += line;
    line.swap(closed);
  }
  // EIO stands in when errno is 0, so that a failed write is never returned as success.
  return base::WriteAll(fd, line) ? 0 : (errno != 0 ? errno : EIO);
}

std::string CanonicalKey(std::string_view key) {
  // Without this check an empty key would reach the end as if it were all zeros and become "0".
  if (key.empty()) return {};
  for (const char c : key) {
    if (c < '0' || c > '9') return std::string(key);
  }
  const auto first = key.find_first_not_of('0');
  // A key of zeros alone, such as "000", keeps one zero rather than becoming empty.
  return first == std::string_view::npos ? std::string("0") : std::string(key.substr(first));
}

}  // namespace synceas
