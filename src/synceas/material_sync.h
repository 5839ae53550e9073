#pragma once

// Material synchronisation: one spare-part master record pushed to the ERP.

#include <string_view>

#include "base/error.h"
#include "db/row_set.h"
#include "erp/material_push.h"
#include "synceas/context.h"

namespace synceas {

inline constexpr std::string_view kMaterialStatement = "syncEASParts";

// The material record from the statement's first row; Status is always 0.
erp::Parts BuildMaterial(const db::Row& row);

// Does its work only when statue is exactly "1": reads the record through
// `sqlname` with `id`, obtains a session id (a direct login to EasUrlTem when
// that is set, else the broker) and pushes the material. Writes nothing to
// the database.
base::Error CheckEASWebServiceParts(const Context& ctx, std::string_view statue,
                                    std::string_view sqlname, const db::Arg& id);

}  // namespace synceas
