/*
 * Formats log records as single lines of key=value pairs and writes those that pass the threshold
 * to the error stream. Log checks the level, FormatConsoleLine puts time, level and message
 * together, and AppendValue sends a value through Quote when it holds a character outside the bare
 * set. Quote escapes line feeds, control bytes and invalid UTF-8, so a message cannot break its
 * line. The threshold is the state read here, through an atomic load.
 */
#include "logging/console_logger.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "base/text.h"

namespace logging {

namespace {

// Indexed by the numeric value of ConsoleLevel, so the order must follow that enum.
constexpr std::array<std::string_view, 7> kLevelNames = {"panic", "fatal", "error", "warning",
                                                         "info",  "debug", "trace"};

bool IsBareChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '@' || c == '^' || c == '+';
}

// False for an empty value, which would be written as nothing at all; FormatConsoleLine leaves out
// msg= in that case.
bool NeedsQuoting(std::string_view s) {
  for (const char c : s) {
    if (!IsBareChar(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Decodes one UTF-8 sequence at the start of `s`; returns its length, or 0
// when the bytes are not valid UTF-8 (then the first byte is escaped alone).
std::size_t DecodeUtf8(std::string_view s, char32_t& cp) {
  // Reads the first byte unchecked, so s must not be empty; Quote's loop condition sees to that.
  const auto b0 = static_cast<unsigned char>(s[0]);
  // Lead byte ranges of 2-, 3- and 4-byte sequences, their payload bits and
  // the smallest code point each may encode (shorter forms are invalid).
  struct Lead {
    unsigned char lo, hi, mask;
    std::size_t len;
    char32_t min;
  };
  static constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};
  const Lead* lead = nullptr;
  for (const Lead& l : kLeads) {
    if (b0 >= l.lo && b0 <= l.hi) lead = &l;
  }
  // No row matches a stray continuation byte (0x80 to 0xBF), nor 0xC0, 0xC1 or anything above
  // 0xF4.
  if (lead == nullptr) return 0;
  const std::size_t len = lead->len;
  const char32_t min = lead->min;
  cp = b0 & lead->mask;
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects what the byte patterns alone let through: E0 80 AF decodes to 0x2F, below the 0x800 a
  // 3-byte form must reach, and ED A0 80 gives the surrogate 0xD800. cp is already set by then, so
  // callers must go by the returned length.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Code points written as \u escapes although valid: C1 controls, the
// invisible format characters and the separators other than the blank.
bool IsHiddenCodePoint(char32_t cp) {
  return (cp >= 0x80 && cp <= 0xA0) || cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0x3000 ||
         cp == 0xFEFF;
}

void AppendHex(std::string& out, std::string_view lead, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(lead);
  // Goes from the highest digit down and keeps leading zeros: v 0x7 with 2 digits gives "07".
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

void AppendAsciiEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out.append("\\a");
      return;
    case '\b':
      out.append("\\b");
      return;
    case '\f':
      out.append("\\f");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    case '\v':
      out.append("\\v");
      return;
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x", c, 2);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      AppendAsciiEscaped(out, c);
      s.remove_prefix(1);
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = DecodeUtf8(s, cp);
    if (len == 0) {
      // Drops just one byte, so decoding resumes at the next one and a valid character after a
      // broken sequence is still kept.
      AppendHex(out, "\\x", c, 2);
      s.remove_prefix(1);
    } else {
      if (IsHiddenCodePoint(cp))
        AppendHex(out, "\\u", static_cast<uint32_t>(cp), 4);
      else
        out.append(s.substr(0, len));
      s.remove_prefix(len);
    }
  }
  out.push_back('"');
  return out;
}

void AppendValue(std::string& out, std::string_view value) {
  if (NeedsQuoting(value))
    out.append(Quote(value));
  else
    out.append(value);
}

// RFC 3339 to the second in local time: "2021-10-05T14:03:07+08:00", or "Z"
// in place of the offset when it is zero.
std::string Rfc3339Local(std::chrono::system_clock::time_point when) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(buf, n);
  const long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is taken off first, as dividing a negative offset would put a minus into both fields:
  // -12600 seconds become 210 minutes, printed as -03:30.
  const long abs_min = (off < 0 ? -off : off) / 60;
  n = static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+',
                                             abs_min / 60, abs_min % 60));
  return out.append(buf, n);
}

}  // namespace

std::string FormatConsoleLine(std::chrono::system_clock::time_point when, ConsoleLevel level,
                              std::string_view msg) {
  std::string line = "time=";
  // The colons in the time are not bare characters, so this value comes out quoted.
  AppendValue(line, Rfc3339Local(when));
  line.append(" level=");
  line.append(kLevelNames[static_cast<std::size_t>(level)]);
  if (!msg.empty()) {
    line.append(" msg=");
    AppendValue(line, msg);
  }
  line.push_back('\n');
  return line;
}

void ConsoleLogger::Log(ConsoleLevel level, std::string_view msg) {
  // Lower values are more severe: with the threshold at 4 (info), levels 0 to 4 are written while
  // debug (5) and trace (6) return before any formatting.
  if (static_cast<int>(level) > threshold_.load()) return;
  out_.Write(base::Sink::kErr, FormatConsoleLine(std::chrono::system_clock::now(), level, msg));
}

}  // namespace logging
