#pragma once

// The bill import call (importBill).

#include <string_view>

#include "base/error.h"

namespace erp {

// Sends bills (JSON text) with a bill type to user.Url and judges the verdict:
// status "0" succeeds; a missing or empty importBillReturn fails with the
// whole answer body; otherwise the first billErrors[0].errorMsgs string, or R.
base::Error EASWebServicInsertPartsuselaid(std::string_view SessionId, std::string_view strJson,
                                           std::string_view billType);

}  // namespace erp
