#pragma once

// Material synchronisation: one spare-part master record pushed to the ERP.

#include <array>
#include <string_view>

#include "base/error.h"
#include "db/row_set.h"
#include "erp/material_push.h"
#include "synceas/builder.h"
#include "synceas/columns.h"
#include "synceas/context.h"

namespace synceas {

class ReadAhead;

inline constexpr std::string_view kMaterialStatement = "syncEASParts";

// Every column BuildMaterial reads from the first row of its statement.
inline constexpr std::array<std::string_view, 6> kMaterialColumns = {
    "materialNumber", "materialName", "materialGroup", "model", "baseUnit", "kaClass"};

// The material record from the statement's first row; Status is always 0.
erp::Parts BuildMaterial(const db::Row& row);

// Does its work only when statue is exactly "1": reads the record through
// `sqlname` with `key` (or takes what `ahead`, when given, read for them),
// obtains a session id (a direct login to EasUrlTem when that is set, else
// the broker) and pushes the material under the journal, as a request of
// the document `table` `key`; while the ERP works on the push, `ahead` reads
// the document it was told of next. Writes nothing to the database.
Sent CheckEASWebServiceParts(const Context& ctx, std::string_view statue, std::string_view sqlname,
                             std::string_view table, std::string_view key,
                             ReadAhead* ahead = nullptr);

}  // namespace synceas
