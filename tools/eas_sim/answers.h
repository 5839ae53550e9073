#pragma once

// The ERP's SOAP answers (SOAP 1.1, RPC/encoded) and the XML escaping of
// their texts. eas-sim sends them, and the in-process test ERP of
// tests/support writes the same answers, so the two stand-ins cannot drift
// apart. Pure functions: any thread.

#include <string>
#include <string_view>

namespace eas_sim {

// How an answer is laid out; the elements and texts are the same in both.
enum class Layout {
  // One element per line, indented by one blank per level, each line ending
  // in a line feed: what eas-sim sends.
  kIndented,
  // The same lines joined without indentation or line feeds: the test ERP's
  // answers, so that an answer copied whole into a failure text stays one
  // line, and easync's decoder also meets answers without blank text between
  // the elements.
  kCompact,
};

// Escapes &, <, >, " and ' for element content and attribute values.
std::string XmlEscape(std::string_view text);

// A login answer: the loginResponse whose loginReturn refers (href="#id0")
// to a multiRef element in the Body; the multiRef's sessionId child holds
// `session_id`, its userName child `user_name` (both escaped).
std::string LoginAnswer(std::string_view session_id, std::string_view user_name,
                        Layout layout = Layout::kIndented);

// synMaterialResponse holding synMaterialReturn with `json` (escaped).
std::string MaterialAnswer(std::string_view json, Layout layout = Layout::kIndented);

// importBillResponse holding importBillReturn with `json` (escaped).
std::string BillAnswer(std::string_view json, Layout layout = Layout::kIndented);

// queryScmBillDataResponse holding queryScmBillDataReturn with `json`
// (escaped): what the stand-in holds of one bill.
std::string QueryBillAnswer(std::string_view json, Layout layout = Layout::kIndented);

// queryMaterialDataResponse holding queryMaterialDataReturn with `json`
// (escaped): what the stand-in holds of one material.
std::string QueryMaterialAnswer(std::string_view json, Layout layout = Layout::kIndented);

// A SOAP 1.1 Fault with the given faultcode and faultstring (both escaped)
// and an empty detail, to be sent with HTTP status 500.
std::string FaultAnswer(std::string_view code, std::string_view text,
                        Layout layout = Layout::kIndented);

}  // namespace eas_sim
