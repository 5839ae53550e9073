// Fuzz target: the quick scanner of the ERP's answers (erp::ScanResponse)
// held against the expat decoder (erp::DecodeResponseWithExpat).
//
// For each input, decoded into a Response that already holds a record and a
// field (as a caller's might):
//   - when the scanner takes the body, expat decodes it without failure into
//     exactly the same Response;
//   - when the scanner hands the body over, it left the Response untouched;
//   - DecodeResponse gives what the road it takes gives.

#include <cstdint>
#include <string_view>

#include "erp/answer.h"
#include "erp/answer_scan.h"
#include "fuzz_check.h"

namespace {

using erp::Response;
using fuzz::Check;

Response Prefilled() {
  Response r;
  r.Body.Record.push_back({"pre"});
  r.Body.SynMaterialResponse.SynMaterialReturn = "pre";
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  Response fast = Prefilled();
  const bool taken = erp::ScanResponse(body, fast);
  Response slow = Prefilled();
  const base::Error slow_err = erp::DecodeResponseWithExpat(body, slow);
  Response either = Prefilled();
  const base::Error either_err = erp::DecodeResponse(body, either);
  if (!taken) {
    Check(fast == Prefilled(), "the scanner changed the Response of a body it handed over");
    Check(either_err.text() == slow_err.text(), "DecodeResponse fails unlike expat");
    Check(either == slow, "DecodeResponse decodes a handed-over body unlike expat");
    return 0;
  }
  Check(slow_err.ok(), "the scanner took a body expat rejects");
  Check(fast == slow, "the scanner decoded a body unlike expat");
  Check(either_err.ok() && either == fast, "DecodeResponse did not take the scanner's result");
  return 0;
}
