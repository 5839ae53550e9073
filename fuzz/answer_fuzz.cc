// Fuzz target: the decoder of the ERP's XML answers (erp::DecodeResponse).
//
// Besides "no crash, no sanitizer report", each input checks:
//   - decoding the same body again gives the same records and the same
//     failure (the per-thread parser is reset completely between answers);
//   - an answer that decoded cleanly decodes the same with garbage after it
//     (nothing after the root's end tag is read);
//   - an empty body fails with "EOF", every other failure text is one of the
//     decoder's own kinds.

#include <cstdint>
#include <string>
#include <string_view>

#include "erp/answer.h"
#include "fuzz_check.h"

namespace {

using erp::Response;
using fuzz::Check;

bool SameRecords(const Response& a, const Response& b) {
  const erp::rspBody& x = a.Body;
  const erp::rspBody& y = b.Body;
  if (x.Record.size() != y.Record.size()) return false;
  for (std::size_t i = 0; i < x.Record.size(); ++i) {
    if (x.Record[i].SessionId != y.Record[i].SessionId) return false;
  }
  return x.SynMaterialResponse.SynMaterialReturn == y.SynMaterialResponse.SynMaterialReturn &&
         x.ImportBillResponse.ImportBillReturn == y.ImportBillResponse.ImportBillReturn &&
         x.QueryMaterialDataResponse.QueryMaterialDataReturn ==
             y.QueryMaterialDataResponse.QueryMaterialDataReturn &&
         x.QueryScmBillDataResponse.QueryScmBillDataReturn ==
             y.QueryScmBillDataResponse.QueryScmBillDataReturn;
}

struct Decoded {
  Response response;
  base::Error error;
};

Decoded Decode(std::string_view body) {
  Decoded d;
  d.error = erp::DecodeResponse(body, d.response);
  return d;
}

void CheckFailureText(std::string_view body, const base::Error& err) {
  const std::string& text = err.text();
  if (body.empty()) {
    Check(text == "EOF", "an empty body does not fail with EOF");
    return;
  }
  Check(text == "EOF" || text.starts_with("xml: "), "a failure text of an unknown kind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  const Decoded first = Decode(body);
  const Decoded again = Decode(body);
  Check(SameRecords(first.response, again.response), "a second decoding gives other records");
  Check(first.error.ok() == again.error.ok() && first.error.text() == again.error.text(),
        "a second decoding fails differently");
  if (!first.error.ok()) {
    CheckFailureText(body, first.error);
    return 0;
  }
  const Decoded trailed = Decode(std::string(body) + "<</garbage & \xFF junk");
  Check(trailed.error.ok(), "garbage after a clean answer's end made it fail");
  Check(SameRecords(first.response, trailed.response), "garbage after a clean answer was read");
  return 0;
}
