#pragma once

// One envelope template split once at its placeholders, filled in one pass.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace erp {

// A template text and the placeholders it is filled with, in their order.
// Filling gives exactly what replacing every occurrence of the first
// placeholder by its XML-escaped value, then of the second in that result,
// and so on, gives: a value that holds a later placeholder receives that
// placeholder's value too, an earlier placeholder inside a later value stays
// as it is, and a placeholder the text lacks changes nothing. The split is
// made once; a fill appends the literal runs and the values in one pass, and
// falls back to the placeholder-by-placeholder passes only where a value or
// the text could make the two differ. Immutable after construction: safe
// from any thread.
class EnvelopeTemplate {
 public:
  EnvelopeTemplate() = default;
  // The placeholders must be non-empty, end with '?' and hold no other '?'
  // (so no two occurrences can overlap); they must outlive the template.
  EnvelopeTemplate(std::string text, std::vector<std::string_view> placeholders);

  // The text with values[i] (XML-escaped) in place of placeholders[i].
  // values must have one entry per placeholder; any other count yields "".
  std::string Fill(std::span<const std::string_view> values) const;

  const std::string& text() const { return text_; }

 private:
  // One occurrence of a placeholder in text_.
  struct Slot {
    std::size_t at;
    std::size_t placeholder;  // index into placeholders_
  };

  bool NeedsPasses(std::span<const std::string_view> values) const;
  std::string FillInOnePass(std::span<const std::string_view> values) const;
  std::string FillByPasses(std::span<const std::string_view> values) const;

  std::string text_;
  std::vector<std::string_view> placeholders_;
  std::vector<Slot> slots_;  // in text order
  // A slot touches a character a placeholder can be made of: a value put
  // there could join with the text around it into a later placeholder.
  bool joinable_ = false;
};

// The text with &, < and > replaced by their entity references, as every value
// put into an envelope is written.
std::string XmlEscape(std::string_view s);

// Appends XmlEscape(s) to out without a copy of its own.
void AppendXmlEscaped(std::string& out, std::string_view s);

}  // namespace erp
