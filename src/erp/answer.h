#pragma once

// Answer records, decoded from the ERP's XML bodies by element local name.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace erp {

struct rqRecord {
  std::string SessionId;
  friend bool operator==(const rqRecord&, const rqRecord&) = default;
};
struct SMReturn {
  std::string SynMaterialReturn;
  friend bool operator==(const SMReturn&, const SMReturn&) = default;
};
struct ImportBillResponse {
  std::string ImportBillReturn;
  friend bool operator==(const ImportBillResponse&, const ImportBillResponse&) = default;
};
struct QureyParts {
  std::string QueryMaterialDataReturn;
  friend bool operator==(const QureyParts&, const QureyParts&) = default;
};
struct QureyBills {
  std::string QueryScmBillDataReturn;
  friend bool operator==(const QureyBills&, const QureyBills&) = default;
};
struct rspBody {
  std::vector<rqRecord> Record;
  SMReturn SynMaterialResponse;
  ::erp::ImportBillResponse ImportBillResponse;
  QureyParts QueryMaterialDataResponse;
  QureyBills QueryScmBillDataResponse;
  friend bool operator==(const rspBody&, const rspBody&) = default;
};
struct Response {
  rspBody Body;
  friend bool operator==(const Response&, const Response&) = default;
};

// Decodes a whole answer body into `out` (which should be fresh). Returns the
// decoding failure ("EOF" for an empty body); what was decoded before a
// failure stays in `out`. Most answers take a quick scanner
// (erp/answer_scan.h); whatever it is not sure of goes through expat, which
// gives every failure text. Any thread.
base::Error DecodeResponse(std::string_view body, Response& out);

// DecodeResponse with every body through expat, never the scanner: the road
// the scanner's results are held against in tests and fuzzing.
base::Error DecodeResponseWithExpat(std::string_view body, Response& out);

}  // namespace erp
