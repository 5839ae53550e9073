#include "base/utf8.h"

#include <cstdint>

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

}  // namespace

std::string FitUtf8(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
  std::string out;
  out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
  std::size_t chars = 0;
  while (!text.empty() && chars < max_chars) {
    const Scanned c = Scan(text);
    const std::string_view piece = c.valid ? text.substr(0, c.length) : kReplacementChar;
    if (piece.size() > max_bytes - out.size()) break;
    out.append(piece);
    ++chars;
    text.remove_prefix(c.length);
  }
  return out;
}

}  // namespace base
