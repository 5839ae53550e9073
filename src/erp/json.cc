#include "erp/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "base/ascii_run.h"

namespace erp {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte at
// i does not begin one (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i + k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The escape for an ASCII byte, or empty when it is copied as it is.
std::string_view AsciiEscape(unsigned char c, char (&buf)[7]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      break;
  }
  if (c >= 0x20) return {};
  constexpr char kHex[] = "0123456789abcdef";
  buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0';
  buf[4] = kHex[c >> 4], buf[5] = kHex[c & 0xF], buf[6] = '\0';
  return {buf, 6};
}

// Bytes copied as they are: ASCII from the space on, except the quote, the
// backslash and < > &.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Most of a value is plain ASCII: such a run is appended whole.
    const char* const end = s.data() + s.size();
    std::size_t run = static_cast<std::size_t>(
        base::SkipPlainAscii<'"', '\\', '<', '>', '&'>(s.data() + i, end, ' ') - s.data());
    while (run < s.size() && kPlainBytes[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {  // a byte outside any valid sequence
      out.append("\\ufffd");
      ++i;
    } else if (n == 1) {
      char buf[7];
      const std::string_view esc = AsciiEscape(static_cast<unsigned char>(s[i]), buf);
      if (esc.empty()) {
        out.push_back(s[i]);
      } else {
        out.append(esc);
      }
      ++i;
    } else {
      const std::string_view seq = s.substr(i, n);
      if (seq == "\xE2\x80\xA8") {
        out.append("\\u2028");
      } else if (seq == "\xE2\x80\xA9") {
        out.append("\\u2029");
      } else {
        out.append(seq);
      }
      i += n;
    }
  }
  out.push_back('"');
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (first_.back() == '0') out_.push_back(',');
    first_.back() = '0';
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  first_.push_back('1');
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  first_.pop_back();
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  first_.push_back('1');
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  first_.pop_back();
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  if (std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
      })) {
    // The members' names are identifiers: nothing in them needs escaping.
    out_.push_back('"');
    out_.append(key);
    out_.append("\":", 2);
  } else {
    AppendJsonString(out_, key);
    out_.push_back(':');
  }
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
}

void WriteValue(JsonWriter& w, const std::map<std::string, std::string>& m) {
  // std::map orders std::string keys by unsigned byte comparison.
  w.BeginObject();
  for (const auto& [k, v] : m) WriteField(w, k, v);
  w.EndObject();
}

}  // namespace erp
