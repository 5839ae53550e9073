#pragma once

// The shared JSON codec. Encoding is our own: compact, record fields in
// declaration order, nothing omitted, and the escaping the ERP expects
// (<, >, & as \u003c \u003e \u0026; U+2028/2029 escaped; bad UTF-8 bytes as
// \ufffd). Decoding keeps the members read before a failure.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace erp {

// Appends s as a JSON string literal (with its quotation marks) to out.
void AppendJsonString(std::string& out, std::string_view s);

// Writes compact JSON; commas are managed by the writer.
class JsonWriter {
 public:
  // A record's JSON is a few hundred bytes: room for that from the start
  // spares the string's regrowing.
  JsonWriter() { out_.reserve(256); }
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);  // inside an object, before its value
  void String(std::string_view s);
  void Int(int64_t v);
  void Null();
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  std::string out_;
  // Per open container, innermost last: '1' while no member is written yet,
  // '0' after. A string, as nesting rarely goes past its inline capacity.
  std::string first_;
  bool after_key_ = false;
};

// Values the codec writes. A record type provides
//   void WriteJson(JsonWriter& w) const;   // its fields in declaration order
inline void WriteValue(JsonWriter& w, std::string_view s) { w.String(s); }
inline void WriteValue(JsonWriter& w, const std::string& s) { w.String(s); }
inline void WriteValue(JsonWriter& w, const char* s) { w.String(s); }
inline void WriteValue(JsonWriter& w, int64_t v) { w.Int(v); }
template <class T>
auto WriteValue(JsonWriter& w, const T& rec) -> decltype(rec.WriteJson(w), void()) {
  rec.WriteJson(w);
}
template <class T>
void WriteValue(JsonWriter& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const auto& item : list) WriteValue(w, item);
  w.EndArray();
}
// A list that was never created is written as null; a created empty one as [].
template <class T>
void WriteValue(JsonWriter& w, const std::optional<std::vector<T>>& list) {
  if (!list) return w.Null();
  WriteValue(w, *list);
}
// Map members in ascending byte order of their keys.
void WriteValue(JsonWriter& w, const std::map<std::string, std::string>& m);

template <class T>
void WriteField(JsonWriter& w, std::string_view key, const T& value) {
  w.Key(key);
  WriteValue(w, value);
}

template <class T>
std::string Encode(const T& value) {
  JsonWriter w;
  WriteValue(w, value);
  return w.Take();
}

// Decodes a JSON object into a map of texts: string members as they are, a
// null member as ""; a member of another type (number, boolean, object,
// array) is recorded as "" and decoding stops there with a failure. Later
// duplicate keys win. On a failure the members decoded before it remain and
// the failure is returned. A top-level null leaves the map as it is.
base::Error DecodeTextMap(std::string_view text, std::map<std::string, std::string>& out);

// The quick road of DecodeTextMap: an object of at most 8 members whose keys
// and values are strings of printable ASCII without escapes, with JSON white
// space around the tokens and nothing after the object. Returns true and
// stores the members as DecodeTextMap would; false (with `out` untouched)
// for any other text.
bool ScanFlatTextMap(std::string_view text, std::map<std::string, std::string>& out);

// Decodes a JSON object into `out` (made an object first if it is not one):
// strings, numbers as floating point, booleans, null, arrays and objects.
// Later duplicate keys win. On a failure the top-level members completed
// before it remain (a member whose value was cut short is left out) and the
// failure is returned.
base::Error DecodeAnyMap(std::string_view text, nlohmann::json& out);

}  // namespace erp
