#pragma once

// The two query calls: queryScmBillData (envelope QureyBill) and
// queryMaterialData (envelope QureyPartsStr), which ask the ERP what it holds
// of one bill or one material. `easyncctl lookup` uses them; they judge
// nothing, as the answer's format is the ERP's.

#include <string>
#include <string_view>

#include "base/error.h"
#include "erp/client.h"

namespace erp {

// What one query got.
struct QueryAnswer {
  // A transport or decoding failure, or an answer without the return text
  // (then the text says so and holds the whole answer body).
  base::Error err;
  std::string text;  // queryScmBillDataReturn or queryMaterialDataReturn, as the ERP sent it
};

// What goes between the quotation marks of the query's {"number":"…"}: the
// number as the content of a JSON string, with the shared codec's escaping
// (\" and \\, <, > and & as \u003c \u003e \u0026, control bytes), so that the
// text stays one JSON string and the envelope well-formed XML.
std::string QueryNumberText(std::string_view number);

// Asks for the bill `number` of `billType`: the QureyBill envelope with the
// session, posted to the client's base URL and the supply-chain facade's
// path, with the client's exchange limit. Prints nothing. Safe from any
// thread.
QueryAnswer EASWebServiceQueryBill(const Client& c, std::string_view SessionId,
                                   std::string_view billType, std::string_view number);

// Asks for the material `number`: the QureyPartsStr envelope, posted to `url`
// (the client's base URL when empty) and the master-data facade's path.
// Prints nothing. Safe from any thread.
QueryAnswer EASWebServiceQueryMaterial(const Client& c, std::string_view SessionId,
                                       std::string_view number, std::string_view url);

}  // namespace erp
