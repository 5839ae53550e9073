#pragma once

// The bill import call (importBill).

#include <string_view>

#include "base/error.h"
#include "erp/client.h"
#include "erp/http_post.h"

namespace erp {

// Sends bills (JSON text) with a bill type to the client's base URL and
// judges the verdict (JudgeBillReturn, erp/bill_verdict.h): status "0"
// succeeds; a missing or empty importBillReturn fails with the whole answer
// body; otherwise the first billErrors[0].errorMsgs string, or R.
// R (the importBillReturn text), when not empty, is written to standard
// output; when it has no "status" the whole answer body goes to standard
// error as well. Transport and decoding failures also go to standard output.
// Safe from any thread. `delivery`, when given, receives how far the request
// got: kVerdict only when "status" is a text, a number or a boolean;
// kNoVerdict for an answer without one (the ERP may hold the bills).
base::Error EASWebServicInsertPartsuselaid(const Client& c, std::string_view SessionId,
                                           std::string_view strJson, std::string_view billType,
                                           Delivery* delivery = nullptr);

}  // namespace erp
