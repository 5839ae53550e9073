#include "erp/envelope_template.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace erp {
namespace {

// The characters escaped in a value and their entity references.
constexpr std::array<char, 3> kMarkup = {'&', '<', '>'};
constexpr std::array<std::string_view, 3> kEntity = {"&amp;", "&lt;", "&gt;"};

}  // namespace

EnvelopeTemplate::EnvelopeTemplate(std::string text, std::vector<std::string_view> placeholders)
    : text_(std::move(text)), placeholders_(std::move(placeholders)) {
  // Occurrences of two placeholders cannot overlap (each holds one '?', at
  // its end), so finding each one's occurrences on its own splits the text.
  std::array<bool, 256> in_placeholder{};
  for (std::size_t p = 0; p < placeholders_.size(); ++p) {
    const std::string_view name = placeholders_[p];
    for (char c : name) in_placeholder[static_cast<unsigned char>(c)] = true;
    for (std::size_t at = text_.find(name); at != std::string::npos;
         at = text_.find(name, at + name.size())) {
      slots_.push_back({at, p});
    }
  }
  std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
  const auto joins = [&](std::size_t i) {
    return i < text_.size() && in_placeholder[static_cast<unsigned char>(text_[i])];
  };
  for (const Slot& s : slots_) {
    if ((s.at > 0 && joins(s.at - 1)) || joins(s.at + placeholders_[s.placeholder].size())) {
      joinable_ = true;
    }
  }
}

std::string EnvelopeTemplate::Fill(std::span<const std::string_view> values) const {
  if (values.size() != placeholders_.size()) return {};
  return NeedsPasses(values) ? FillByPasses(values) : FillInOnePass(values);
}

// The one pass differs from the passes only where a pass would find a
// placeholder that was not in the text at the start: inside an earlier value
// (escaping neither makes nor breaks one: a placeholder holds no & < >), or
// made of a value and the characters beside its slot.
bool EnvelopeTemplate::NeedsPasses(std::span<const std::string_view> values) const {
  if (joinable_) return true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].find('?') == std::string_view::npos) continue;
    for (std::size_t later = i + 1; later < placeholders_.size(); ++later) {
      if (values[i].find(placeholders_[later]) != std::string_view::npos) return true;
    }
  }
  return false;
}

std::string EnvelopeTemplate::FillInOnePass(std::span<const std::string_view> values) const {
  std::size_t size = text_.size();
  for (std::string_view v : values) size += v.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Slot& s : slots_) {
    out.append(text_, pos, s.at - pos);
    AppendXmlEscaped(out, values[s.placeholder]);
    pos = s.at + placeholders_[s.placeholder].size();
  }
  out.append(text_, pos);
  return out;
}

std::string EnvelopeTemplate::FillByPasses(std::span<const std::string_view> values) const {
  std::string text = text_;
  for (std::size_t i = 0; i < placeholders_.size(); ++i) {
    text = base::ReplaceAll(text, placeholders_[i], XmlEscape(values[i]));
  }
  return text;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendXmlEscaped(out, s);
  return out;
}

// Most values (the material JSON has its & < > escaped already) hold none of
// the three: the runs between them are appended whole, found by one memchr
// per character kind (a position is searched again only once passed).
void AppendXmlEscaped(std::string& out, std::string_view s) {
  std::array<std::size_t, 3> next{};
  const auto find = [&](std::size_t kind, std::size_t from) {
    next[kind] = from < s.size() ? s.find(kMarkup[kind], from) : std::string_view::npos;
  };
  for (std::size_t kind = 0; kind < kMarkup.size(); ++kind) find(kind, 0);
  std::size_t pos = 0;
  for (;;) {
    const auto kind =
        static_cast<std::size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    const std::size_t at = next[kind];
    if (at == std::string_view::npos) break;
    out.append(s, pos, at - pos).append(kEntity[kind]);
    pos = at + 1;
    find(kind, pos);
  }
  out.append(s, pos);
}

}  // namespace erp
