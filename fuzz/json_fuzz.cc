// Fuzz target: the decoders of the ERP's JSON return texts
// (erp::DecodeTextMap and erp::DecodeAnyMap), against nlohmann's own DOM parser
// and our encoder.
//
// Besides "no crash, no sanitizer report", each input checks:
//   - DecodeAnyMap succeeds exactly when the text is one JSON object (or
//     null), and then holds the same members, every number as floating point;
//   - DecodeTextMap succeeds only on JSON, then holds each member's text;
//   - a text map, whether decoding failed or not, re-encodes with our
//     encoder into JSON that decodes to the same map without failure;
//   - the material push's verdict (erp::JudgeMaterialReturn, by its quick
//     reading or the full parser) is the one judged on the DOM's object.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "erp/json.h"
#include "erp/material_verdict.h"
#include "fuzz_check.h"

namespace {

using fuzz::Check;
using Json = nlohmann::json;
using TextMap = std::map<std::string, std::string>;

// `dom` as nlohmann's DOM parser reads it equals `any` as DecodeAnyMap reads
// it: the same structure, numbers compared by value, every number a double.
bool SameValue(const Json& dom, const Json& any) {
  if (dom.is_number()) return any.is_number_float() && dom.get<double>() == any.get<double>();
  if (dom.type() != any.type()) return false;
  if (dom.is_array()) {
    if (dom.size() != any.size()) return false;
    for (std::size_t i = 0; i < dom.size(); ++i) {
      if (!SameValue(dom[i], any[i])) return false;
    }
    return true;
  }
  if (dom.is_object()) {
    if (dom.size() != any.size()) return false;
    for (const auto& [key, value] : dom.items()) {
      const auto it = any.find(key);
      if (it == any.end() || !SameValue(value, *it)) return false;
    }
    return true;
  }
  return dom == any;
}

void CheckAnyMap(std::string_view text, const Json& dom) {
  Json any;
  const base::Error err = erp::DecodeAnyMap(text, any);
  Check(any.is_object(), "DecodeAnyMap left something other than an object");
  const bool decodable = !dom.is_discarded() && (dom.is_object() || dom.is_null());
  Check(err.ok() == decodable, "DecodeAnyMap and the DOM parser disagree on the text");
  if (!err.ok()) return;
  Check(SameValue(dom.is_null() ? Json::object() : dom, any),
        "DecodeAnyMap read other members than the DOM parser");
}

void CheckTextMap(std::string_view text, const Json& dom) {
  TextMap map;
  const base::Error err = erp::DecodeTextMap(text, map);
  if (err.ok()) {
    Check(!dom.is_discarded(), "DecodeTextMap accepted a text that is not JSON");
    if (dom.is_object()) {
      Check(dom.size() == map.size(), "DecodeTextMap read another number of members");
      for (const auto& [key, value] : dom.items()) {
        Check(value.is_string() || value.is_null(), "DecodeTextMap accepted a member not a text");
        const auto it = map.find(key);
        Check(it != map.end() && it->second == (value.is_null() ? "" : value.get<std::string>()),
              "DecodeTextMap read another text than the DOM parser");
      }
    }
  }
  // The quick road: what it takes, the DOM parser reads alike; what it hands
  // over, it leaves untouched.
  const std::string mark = "\x01mark";  // no key the quick road can read
  TextMap quick{{mark, "x"}};
  if (erp::ScanFlatTextMap(text, quick)) {
    Check(dom.is_object() && quick.size() == dom.size() + 1,
          "ScanFlatTextMap took a text the DOM parser reads otherwise");
    for (const auto& [key, value] : dom.items()) {
      const auto it = quick.find(key);
      Check(value.is_string() && it != quick.end() && it->second == value.get<std::string>(),
            "ScanFlatTextMap read another text than the DOM parser");
    }
  } else {
    Check(quick.size() == 1 && quick.begin()->first == mark,
          "ScanFlatTextMap changed the map of a text it handed over");
  }
  const std::string encoded = erp::Encode(map);
  TextMap again;
  Check(erp::DecodeTextMap(encoded, again).ok(), "an encoded text map does not decode");
  Check(again == map, "an encoded text map decodes to another map");
}

void CheckMaterialVerdict(std::string_view text, const Json& dom) {
  if (dom.is_discarded() || !dom.is_object()) return;
  constexpr std::string_view kBody = "<body>";
  const base::Error got = erp::JudgeMaterialReturn(text, kBody);
  const base::Error want = erp::JudgeMaterialVerdict(dom, kBody);
  Check(got.ok() == want.ok() && got.text() == want.text(),
        "JudgeMaterialReturn judged otherwise than on the DOM's object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const Json dom = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  CheckAnyMap(text, dom);
  CheckTextMap(text, dom);
  CheckMaterialVerdict(text, dom);
  return 0;
}
