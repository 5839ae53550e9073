#pragma once

// Material synchronisation: one spare-part master record pushed to the ERP.

#include <array>
#include <string_view>

#include "base/error.h"
#include "db/row_set.h"
#include "erp/material_push.h"
#include "synceas/builder.h"
#include "synceas/columns.h"

namespace synceas {

class ReadAhead;

inline constexpr std::string_view kMaterialStatement = "syncEASParts";

// Every column BuildMaterial reads from the first row of its statement.
inline constexpr std::array<std::string_view, 6> kMaterialColumns = {
    "materialNumber", "materialName", "materialGroup", "model", "baseUnit", "kaClass"};

// The material record from the statement's first row; Status is always 0.
erp::Parts BuildMaterial(const db::Row& row);

// Plans the material `key` when statue is exactly "1" (otherwise nothing is
// sent and the record is marked synchronised): reads the record through the
// kind's statement with `key` (or takes what `ahead`, when given, read for
// it) and makes one material push of it. The record id is the key itself.
Plan PlanMaterial(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                  std::string_view statue, ReadAhead* ahead);

}  // namespace synceas
