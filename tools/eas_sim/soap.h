#pragma once

// Reading SOAP requests and writing SOAP answers as the ERP does
// (SOAP 1.1, RPC/encoded).

#include <string>
#include <string_view>

namespace eas_sim {

// The parameters eas-sim reads from a request, each the character data of the
// element with that local name (namespace prefixes ignored, entities resolved).
struct SoapRequest {
  std::string session_id;  // header element SessionId, blanks and line breaks trimmed
  std::string user_name;   // login: userName (the password is never kept)
  std::string request;     // synMaterial: request (the material JSON)
  std::string bill_type;   // importBill: billType
  std::string bill_data;   // importBill: billDataJSON
  std::string error;       // empty when the body is well-formed UTF-8 XML
};

// Decodes a request body. A malformed body, a DOCTYPE or an encoding other
// than UTF-8 sets `error` (expat's text, or "DOCTYPE not allowed"); fields
// read before the failure stay filled.
SoapRequest ParseSoapRequest(std::string_view body);

// Escapes &, <, >, " and ' for element content and attribute values.
std::string XmlEscape(std::string_view text);

// A login answer: a multiRef element in the Body whose sessionId child holds
// `session_id`, beside the usual loginResponse with its href.
std::string LoginAnswer(std::string_view session_id, std::string_view user_name);

// synMaterialResponse holding synMaterialReturn with `json` (XML-escaped).
std::string MaterialAnswer(std::string_view json);

// importBillResponse holding importBillReturn with `json` (XML-escaped).
std::string BillAnswer(std::string_view json);

// A SOAP 1.1 Fault with the given faultcode and faultstring, to be sent with
// HTTP status 500.
std::string FaultAnswer(std::string_view code, std::string_view text);

}  // namespace eas_sim
