#include "erp/answer_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "erp/answer_tree.h"

namespace erp {
namespace {

// Classes of the bytes, for the scanner's inner loops.
constexpr std::uint8_t kSpace = 1;      // blank, tab, line feed (a carriage return is not)
constexpr std::uint8_t kNameStart = 2;  // ASCII letter or '_'
constexpr std::uint8_t kName = 4;       // kNameStart, digit, '-' or '.'
// A whole character in text and attribute values that needs no further look:
// tab, line feed and printable ASCII but for the markup and quote characters
// < & ] " '.
constexpr std::uint8_t kPlain = 8;

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = kPlain;
  for (char c : std::string_view("<&]\"'")) t[static_cast<unsigned char>(c)] = 0;
  for (char c : std::string_view(" \t\n")) t[static_cast<unsigned char>(c)] = kSpace | kPlain;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameStart | kName;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameStart | kName;
  t['_'] |= kNameStart | kName;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kName;
  t['-'] |= kName;
  t['.'] |= kName;
  return t;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

bool Is(char c, std::uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// Length of the well-formed UTF-8 sequence of an XML character at the start of
// `s`, whose first byte is >= 0x80; 0 for an invalid sequence (overlong, a
// surrogate, beyond U+10FFFF, cut short) or U+FFFE and U+FFFF.
std::size_t Utf8Length(std::string_view s) {
  auto at = [s](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0U; };
  auto cont = [&at](std::size_t i, unsigned lo, unsigned hi) { return at(i) >= lo && at(i) <= hi; };
  const unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return 0;
    return lead == 0xEF && at(1) == 0xBF && at(2) >= 0xBE ? 0 : 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// True for the characters a numeric reference may name here: tab, line feed
// and the XML characters from U+0020 on, DEL excepted.
bool IsReferableChar(std::uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n';
  if (c == 0x7F) return false;
  return c < 0xD800 || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Writes `c` (at most U+10FFFF) as UTF-8 into `buf`; returns its length.
std::size_t EncodeUtf8(std::uint32_t c, char* buf) {
  auto byte = [](std::uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
  if (c < 0x80) {
    buf[0] = byte(c);
    return 1;
  }
  if (c < 0x800) {
    buf[0] = byte(0xC0 | (c >> 6));
    buf[1] = byte(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    buf[0] = byte(0xE0 | (c >> 12));
    buf[1] = byte(0x80 | ((c >> 6) & 0x3F));
    buf[2] = byte(0x80 | (c & 0x3F));
    return 3;
  }
  buf[0] = byte(0xF0 | (c >> 18));
  buf[1] = byte(0x80 | ((c >> 12) & 0x3F));
  buf[2] = byte(0x80 | ((c >> 6) & 0x3F));
  buf[3] = byte(0x80 | (c & 0x3F));
  return 4;
}

// The value of `c` as a digit of the given base (10 or 16), or -1.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass over one answer, reporting its elements and text to the tree. Each
// step returns false as soon as the body leaves the accepted form.
class Scanner {
 public:
  Scanner(std::string_view in, AnswerTree& tree) : in_(in), tree_(tree) {}

  bool Document();

 private:
  bool Declaration();
  bool Markup();
  bool StartTag();
  bool Attribute();
  bool EndTag();
  bool CharData();
  bool Reference();
  bool CharReference();
  std::string_view Name();
  std::string_view QuotedWord();
  std::size_t SpecialLength() const;
  void SkipClass(std::uint8_t cls);
  bool SkipSpace();
  bool Take(char c);
  bool Take(std::string_view literal);
  char Peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  // Deeper nesting and more attributes than the ERP writes go to expat; the
  // fixed arrays spare the allocations of each answer.
  static constexpr std::size_t kMaxDepth = 32;
  static constexpr std::size_t kMaxAttributes = 16;
  std::string_view in_;
  std::size_t pos_ = 0;
  AnswerTree& tree_;
  std::array<std::string_view, kMaxDepth> names_;  // the open elements' names
  std::size_t depth_ = 0;
  std::array<std::string_view, kMaxAttributes> attrs_;  // the current start tag's
  std::size_t attr_count_ = 0;
};

// The declaration, blanks, the root element with its content, blanks.
bool Scanner::Document() {
  if (in_.starts_with("<?xml") && !Declaration()) return false;
  SkipSpace();
  if (Peek() != '<') return false;
  do {
    if (!Markup()) return false;
  } while (depth_ > 0 && CharData());
  if (depth_ > 0) return false;
  SkipSpace();
  return pos_ == in_.size();
}

// `<?xml version="1.0"`, then ` encoding="utf-8"` in any case or nothing,
// optional blanks, `?>`. Expat takes more (a standalone flag, other versions);
// those go to it.
bool Scanner::Declaration() {
  pos_ = std::string_view("<?xml").size();
  if (!SkipSpace() || !Take("version=") || QuotedWord() != "1.0") return false;
  if (SkipSpace() && Take("encoding=")) {
    if (!base::EqualFoldAscii(QuotedWord(), "utf-8")) return false;
    SkipSpace();
  }
  return Take("?>");
}

// A start or end tag at '<'.
bool Scanner::Markup() {
  ++pos_;
  return Take('/') ? EndTag() : StartTag();
}

bool Scanner::StartTag() {
  const std::string_view name = Name();
  if (name.empty() || depth_ == kMaxDepth) return false;  // also "<!" and "<?"
  tree_.Open(name);
  names_[depth_++] = name;
  attr_count_ = 0;
  for (;;) {
    const bool spaced = SkipSpace();
    if (Take('>')) return true;
    if (Take("/>")) {
      --depth_;
      tree_.Close();
      return true;
    }
    // Expat wants white space before every attribute.
    if (!spaced || !Attribute()) return false;
  }
}

// name="value" or name='value'; the value is checked, not kept.
bool Scanner::Attribute() {
  const std::string_view name = Name();
  const std::string_view* const first = attrs_.data();
  const std::string_view* const seen = first + attr_count_;
  if (name.empty() || attr_count_ == kMaxAttributes || std::find(first, seen, name) != seen) {
    return false;
  }
  attrs_[attr_count_++] = name;
  const char quote = Take('=') ? Peek() : '\0';
  if (quote != '"' && quote != '\'') return false;
  ++pos_;
  for (;;) {
    SkipClass(kPlain);
    if (Take(quote)) return true;
    const std::size_t n = pos_ < in_.size() ? SpecialLength() : 0;
    if (n == 0) return false;
    pos_ += n;
  }
}

// The rest of `</name>` (after "</"), optional blanks before '>', closing the
// innermost element. The name is compared with the open element's in place:
// any other name (one that goes on past it included) is a mismatch.
bool Scanner::EndTag() {
  if (depth_ == 0) return false;
  const std::string_view open = names_[depth_ - 1];
  if (in_.size() - pos_ < open.size() || in_.compare(pos_, open.size(), open) != 0) return false;
  pos_ += open.size();
  if (Is(Peek(), kName) || Peek() == ':') return false;
  SkipSpace();
  if (!Take('>')) return false;
  --depth_;
  tree_.Close();
  return true;
}

// Text up to the next '<', handed to the tree in runs between references.
// Reaching the end of the body inside an element is a body cut short.
bool Scanner::CharData() {
  std::size_t run = pos_;
  for (SkipClass(kPlain); pos_ < in_.size(); SkipClass(kPlain)) {
    const char c = in_[pos_];
    if (c == '<' || c == '&') {
      tree_.Text(in_.substr(run, pos_ - run));
      if (c == '<') return true;
      if (!Reference()) return false;
      run = pos_;
      continue;
    }
    if (c == ']' && in_.substr(pos_).starts_with("]]>")) return false;
    const std::size_t n = SpecialLength();
    if (n == 0) return false;
    pos_ += n;
  }
  return false;
}

// A reference at '&': one of the five predefined entities or a numeric one.
bool Scanner::Reference() {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}, {"&apos;", "'"}};
  const char second = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
  if (second == '#') return CharReference();
  for (const auto& [entity, text] : kEntities) {
    if (entity[1] != second || !Take(entity)) continue;  // the second byte rules most out
    tree_.Text(text);
    return true;
  }
  return false;
}

// `&#` decimal `;` or `&#x` hexadecimal `;` naming a character IsReferableChar
// accepts. Leading zeros are allowed, as in XML.
bool Scanner::CharReference() {
  pos_ += 2;
  const bool hex = Take('x');
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (int d = DigitValue(Peek(), hex); d >= 0; d = DigitValue(Peek(), hex)) {
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) return false;
    ++pos_;
    ++digits;
  }
  if (digits == 0 || !Take(";") || !IsReferableChar(value)) return false;
  char buf[4];
  tree_.Text(std::string_view(buf, EncodeUtf8(value, buf)));
  return true;
}

// An ASCII name with at most one ':', which has a name start after it; empty
// when no name starts here. A ':' it cannot take stays unread, and no caller
// accepts it as what follows a name.
std::string_view Scanner::Name() {
  const std::size_t start = pos_;
  if (!Is(Peek(), kNameStart)) return {};
  SkipClass(kName);
  if (Peek() == ':' && pos_ + 1 < in_.size() && Is(in_[pos_ + 1], kNameStart)) {
    ++pos_;
    SkipClass(kName);
  }
  return in_.substr(start, pos_ - start);
}

// A quoted run of name characters (a version or an encoding); empty if none.
std::string_view Scanner::QuotedWord() {
  const char quote = Peek();
  if (quote != '"' && quote != '\'') return {};
  const std::size_t start = ++pos_;
  SkipClass(kName);
  const std::string_view word = in_.substr(start, pos_ - start);
  return Take(quote) ? word : std::string_view();
}

// The length of the character at pos_ when it is not kPlain: 1 for a quote or
// ']', the length of a valid UTF-8 sequence, 0 for anything not taken in text
// or attribute values ('<', '&', a control character, DEL, invalid UTF-8).
std::size_t Scanner::SpecialLength() const {
  const char c = in_[pos_];
  if (c == '"' || c == '\'' || c == ']') return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  return Utf8Length(in_.substr(pos_));
}

// Moves past the bytes of class `cls` at pos_. The inner loop of the scanner.
void Scanner::SkipClass(std::uint8_t cls) {
  const char* p = in_.data() + pos_;
  const char* const end = in_.data() + in_.size();
  while (p != end && Is(*p, cls)) ++p;
  pos_ = static_cast<std::size_t>(p - in_.data());
}

// Skips blanks, tabs and line feeds; true when there was any.
bool Scanner::SkipSpace() {
  const std::size_t start = pos_;
  SkipClass(kSpace);
  return pos_ != start;
}

bool Scanner::Take(char c) {
  if (pos_ == in_.size() || in_[pos_] != c) return false;
  ++pos_;
  return true;
}

bool Scanner::Take(std::string_view literal) {
  if (in_.size() - pos_ < literal.size()) return false;
  if (std::string_view(in_.data() + pos_, literal.size()) != literal) return false;
  pos_ += literal.size();
  return true;
}

}  // namespace

bool ScanResponse(std::string_view body, Response& out) {
  Response decoded;
  AnswerTree tree(decoded);
  if (!Scanner(body, tree).Document()) return false;
  AnswerTree::Adopt(std::move(decoded), tree.assigned(), out);
  return true;
}

}  // namespace erp
