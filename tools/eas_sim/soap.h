#pragma once

// Reading the SOAP requests that easync sends (SOAP 1.1, RPC/encoded);
// answers.h writes the answers.

#include <string>
#include <string_view>

namespace eas_sim {

// The parameters eas-sim reads from a request, each the character data of the
// element with that local name (namespace prefixes ignored, entities resolved).
struct SoapRequest {
  std::string operation;   // the local name of the Body's first element (importBill, ...)
  std::string session_id;  // header element SessionId, blanks and line breaks trimmed
  std::string user_name;   // login: userName (the password is never kept)
  std::string request;     // synMaterial: request (the material JSON); the queries:
                           // request ({"number":"..."})
  std::string bill_type;   // importBill, queryScmBillData: billType
  std::string bill_data;   // importBill: billDataJSON
  std::string error;       // empty when the body is well-formed UTF-8 XML
};

// Decodes a request body. A malformed body, a DOCTYPE or an encoding other
// than UTF-8 sets `error` (expat's text, or "DOCTYPE not allowed"); fields
// read before the failure stay filled.
SoapRequest ParseSoapRequest(std::string_view body);

}  // namespace eas_sim
