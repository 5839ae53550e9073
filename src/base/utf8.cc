#include "base/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace base {
namespace {

// What a lead byte allows: the sequence length and the range of the second
// byte (the third and fourth are always 80..BF). Narrowing the second byte is
// what rules out overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
  std::size_t length;  // 0: the byte cannot begin a sequence
  uint8_t low, high;   // the second byte's range
};

Lead LeadOf(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};  // 80..C1, F5..FF
}

// The character starting at text[0]: its length in `text` and whether it is
// well-formed. An ill-formed one spans its maximal subpart (at least 1 byte).
struct Scanned {
  std::size_t length;
  bool valid;
};

Scanned Scan(std::string_view text) {
  const Lead lead = LeadOf(static_cast<uint8_t>(text[0]));
  if (lead.length == 0) return {1, false};
  std::size_t n = 1;
  while (n < lead.length && n < text.size()) {
    const auto b = static_cast<uint8_t>(text[n]);
    const uint8_t low = n == 1 ? lead.low : 0x80;
    const uint8_t high = n == 1 ? lead.high : 0xBF;
    if (b < low || b > high) break;
    ++n;
  }
  return {n, n == lead.length};
}

// The code point of one well-formed UTF-8 sequence.
char32_t CodePoint(std::string_view seq) {
  static constexpr uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<uint8_t>(seq[0]) & kLeadBits[seq.size()];
  for (std::size_t i = 1; i < seq.size(); ++i) {
    cp = (cp << 6) | (static_cast<uint8_t>(seq[i]) & 0x3F);
  }
  return cp;
}

// The server's latin1 is cp1252 with its five unused bytes kept as the C1
// controls of the same value: what it holds in 80..9F, sorted.
constexpr char32_t kLatin1High[] = {
    0x0081, 0x008D, 0x008F, 0x0090, 0x009D, 0x0152, 0x0153, 0x0160, 0x0161, 0x0178, 0x017D,
    0x017E, 0x0192, 0x02C6, 0x02DC, 0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C, 0x201D,
    0x201E, 0x2020, 0x2021, 0x2022, 0x2026, 0x2030, 0x2039, 0x203A, 0x20AC, 0x2122,
};

bool Holds(Repertoire r, char32_t cp) {
  switch (r) {
    case Repertoire::kUnicode:
      return true;
    case Repertoire::kBmp:
      return cp <= 0xFFFF;
    case Repertoire::kLatin1:
      if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
      return std::binary_search(std::begin(kLatin1High), std::end(kLatin1High), cp);
    case Repertoire::kAscii:
    case Repertoire::kOther:
      return cp < 0x80;
  }
  return false;
}

// The bytes a held character `piece` (UTF-8) takes in the column.
std::size_t ColumnBytes(Repertoire r, std::string_view piece) {
  switch (r) {
    case Repertoire::kLatin1:
    case Repertoire::kAscii:
      return 1;
    case Repertoire::kOther:
      return 4;
    default:
      return piece.size();
  }
}

}  // namespace

std::string FitUtf8(std::string_view text, std::size_t max_chars, std::size_t max_bytes,
                    Repertoire repertoire) {
  std::string out;
  out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
  std::size_t chars = 0;
  std::size_t bytes = 0;  // as the column counts them
  while (!text.empty() && chars < max_chars) {
    const Scanned c = Scan(text);
    std::string_view piece = c.valid ? text.substr(0, c.length) : kReplacementChar;
    if (repertoire != Repertoire::kUnicode && !Holds(repertoire, CodePoint(piece))) {
      piece = kUnheldChar;
    }
    const std::size_t width = ColumnBytes(repertoire, piece);
    if (width > max_bytes - bytes) break;
    out.append(piece);
    bytes += width;
    ++chars;
    text.remove_prefix(c.length);
  }
  return out;
}

}  // namespace base
