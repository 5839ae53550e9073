#pragma once

// How the bill import reads the ERP's verdict, the importBillReturn text R:
// a JSON object whose "status" member says whether the bills were imported.

#include <string_view>

#include "base/error.h"
#include "erp/http_post.h"

namespace erp {

// A judged bill import answer.
struct BillVerdict {
  base::Error err;  // no failure: the ERP imported the bills
  // kVerdict when the ERP decided (imported or refused); kNoVerdict when the
  // answer holds no verdict: the ERP may hold the bills, so they are in doubt.
  Delivery delivery = Delivery::kNoVerdict;
  // R is not empty and has no "status" member at all: the call then also
  // writes the whole answer body on standard error.
  bool no_status = false;
};

// Judges R (`ret`) of the answer `body`. R is decoded as JSON, keeping the
// members decoded before a break (a later duplicate wins); "status" decides:
//   - a text, a number or a boolean is a verdict: exactly the text "0"
//     imports; anything else refuses ("", "1", the number 0, true, false);
//   - null, an array or an object is no verdict;
//   - no "status" at all (also an R that is not JSON) is no verdict, with
//     no_status set;
//   - an empty R (a SOAP fault, an answer whose decoding stopped before its
//     import result) is no verdict.
// The failure text: the whole `body` when R is empty or has no "status";
// otherwise billErrors[0].errorMsgs[0] when that is a text, else R itself.
// Safe from any thread.
BillVerdict JudgeBillReturn(std::string_view ret, std::string_view body);

}  // namespace erp
