// Decoding of the ERP's return texts through nlohmann's SAX interface, so that
// the members read before a failure stay in the caller's map.

#include <array>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "erp/json.h"

namespace erp {
namespace {

using Json = nlohmann::json;

// Common part of both handlers: the failure text and the parser's errors.
class SaxBase : public nlohmann::json_sax<Json> {
 public:
  bool binary(binary_t& /*val*/) override { return Fail("json: unexpected binary value"); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    return Fail(ex.what());
  }
  const std::string& failure() const { return failure_; }
  bool failed() const { return failed_; }

 protected:
  bool Fail(std::string text) {
    failed_ = true;
    failure_ = std::move(text);
    return false;  // stops the parser
  }

 private:
  bool failed_ = false;
  std::string failure_;
};

// Fills a map of texts from a top-level object. A string member is stored as
// it is, null as ""; any other member is stored as "" and stops decoding.
class TextMapSax final : public SaxBase {
 public:
  explicit TextMapSax(std::map<std::string, std::string>& out) : out_(out) {}

  bool null() override { return depth_ == 0 || Member("", true); }
  bool boolean(bool /*val*/) override { return Member("", false, "boolean"); }
  bool number_integer(number_integer_t /*val*/) override { return Member("", false, "number"); }
  bool number_unsigned(number_unsigned_t /*val*/) override { return Member("", false, "number"); }
  bool number_float(number_float_t /*val*/, const string_t& /*s*/) override {
    return Member("", false, "number");
  }
  bool string(string_t& val) override { return Member(std::move(val), true, "string"); }
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }
  bool start_object(std::size_t /*elements*/) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return Member("", false, "object");
  }
  bool end_object() override { return true; }  // only the top-level object ends here
  bool start_array(std::size_t /*elements*/) override { return Member("", false, "array"); }
  bool end_array() override { return true; }

 private:
  bool Member(std::string value, bool fits, const char* what = "null") {
    if (depth_ == 0) return Fail(std::string("json: cannot decode a ") + what + " into a map");
    out_[key_] = std::move(value);
    if (fits) return true;
    return Fail("json: member \"" + key_ + "\" holds a " + what + ", not a text");
  }

  std::map<std::string, std::string>& out_;
  int depth_ = 0;
  std::string key_;
};

// Builds the values of a top-level object. A nested value joins its parent
// once it is complete, so a failure leaves only whole members behind.
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit destructor only frees JSON values.
class AnyMapSax final : public SaxBase {
 public:
  bool null() override { return Scalar(nullptr, true); }
  bool boolean(bool val) override { return Scalar(val); }
  bool number_integer(number_integer_t val) override { return Scalar(static_cast<double>(val)); }
  bool number_unsigned(number_unsigned_t val) override { return Scalar(static_cast<double>(val)); }
  bool number_float(number_float_t val, const string_t& /*s*/) override { return Scalar(val); }
  bool string(string_t& val) override { return Scalar(std::move(val)); }
  bool key(string_t& val) override {
    stack_.back().key = std::move(val);
    return true;
  }
  bool start_object(std::size_t /*elements*/) override {
    stack_.push_back({Json::object(), {}});
    return true;
  }
  bool start_array(std::size_t /*elements*/) override {
    if (stack_.empty()) return Fail("json: cannot decode an array into a map");
    stack_.push_back({Json::array(), {}});
    return true;
  }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  // Copies the members decoded so far into out (later keys replace earlier).
  void MergeInto(Json& out) {
    if (stack_.empty() && !root_done_) return;
    Json& root = stack_.empty() ? root_ : stack_.front().value;
    for (const auto& [k, v] : root.items()) out[k] = std::move(v);
  }

 private:
  struct Frame {
    Json value;
    std::string key;  // the member being read when value is an object
  };

  bool Scalar(Json v, bool null_at_top = false) {
    if (stack_.empty()) return null_at_top || Fail("json: cannot decode a scalar into a map");
    Add(std::move(v));
    return true;
  }
  void Add(Json v) {
    Frame& top = stack_.back();
    if (top.value.is_object()) {
      top.value[top.key] = std::move(v);
    } else {
      top.value.push_back(std::move(v));
    }
  }
  bool Close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    if (stack_.empty()) {
      root_ = std::move(done);
      root_done_ = true;
    } else {
      Add(std::move(done));
    }
    return true;
  }

  std::vector<Frame> stack_;
  Json root_;
  bool root_done_ = false;
};

template <class Sax>
base::Error Run(std::string_view text, Sax& sax) {
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {  // the library's own exceptions end here
    return base::Error(std::string("json: ") + e.what());
  }
  return sax.failed() ? base::Error(sax.failure()) : base::Error();
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a string of printable ASCII without escapes at `at` (just after its
// opening quote) up to its closing quote; false for anything else.
bool PlainString(std::string_view text, std::size_t& at, std::string_view& s) {
  const std::size_t begin = at;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      s = text.substr(begin, at - begin);
      ++at;
      return true;
    }
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
  }
  return false;
}

}  // namespace

bool ScanFlatTextMap(std::string_view text, std::map<std::string, std::string>& out) {
  constexpr std::size_t kMaxMembers = 8;
  std::array<std::pair<std::string_view, std::string_view>, kMaxMembers> members;
  std::size_t count = 0;
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < text.size() && IsJsonSpace(text[at])) ++at;
  };
  const auto take = [&](char c) {
    skip_space();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  if (!take('{')) return false;
  skip_space();
  if (at < text.size() && text[at] == '}') {
    ++at;
  } else {
    for (;;) {
      if (count == kMaxMembers || !take('"') || !PlainString(text, at, members[count].first) ||
          !take(':') || !take('"') || !PlainString(text, at, members[count].second)) {
        return false;
      }
      ++count;
      if (take('}')) break;
      if (!take(',')) return false;
    }
  }
  skip_space();
  if (at != text.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    out[std::string(members[i].first)] = std::string(members[i].second);
  }
  return true;
}

base::Error DecodeTextMap(std::string_view text, std::map<std::string, std::string>& out) {
  // The ERP's verdicts are small flat objects of plain texts: read those
  // directly, and everything else through the full parser.
  if (ScanFlatTextMap(text, out)) return {};
  TextMapSax sax(out);
  return Run(text, sax);
}

base::Error DecodeAnyMap(std::string_view text, nlohmann::json& out) {
  if (!out.is_object()) out = nlohmann::json::object();
  AnyMapSax sax;
  base::Error err = Run(text, sax);
  sax.MergeInto(out);
  return err;
}

}  // namespace erp
