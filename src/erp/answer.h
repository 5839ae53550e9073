#pragma once

// Answer records, decoded from the ERP's XML bodies by element local name.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace erp {

struct rqRecord {
  std::string SessionId;
};
struct SMReturn {
  std::string SynMaterialReturn;
};
struct ImportBillResponse {
  std::string ImportBillReturn;
};
struct QureyParts {
  std::string QueryMaterialDataReturn;
};
struct QureyBills {
  std::string QueryScmBillDataReturn;
};
struct rspBody {
  std::vector<rqRecord> Record;
  SMReturn SynMaterialResponse;
  ::erp::ImportBillResponse ImportBillResponse;
  QureyParts QueryMaterialDataResponse;
  QureyBills QueryScmBillDataResponse;
};
struct Response {
  rspBody Body;
};

// Decodes a whole answer body into `out` (which should be fresh). Returns the
// decoding failure ("EOF" for an empty body); what was decoded before a
// failure stays in `out`.
base::Error DecodeResponse(std::string_view body, Response& out);

}  // namespace erp
