#pragma once

// Named SQL statements kept in the table apisql.

#include <string_view>

#include "base/result.h"
#include "db/engine.h"

namespace db {

inline constexpr std::string_view kCatalogueLookup =
    "SELECT sqlstr,params FROM apisql WHERE sqlname = ? limit 1";

// Looks the statement text up by name (every call; an empty text when the
// lookup fails or finds nothing) and runs it with `key` as its one argument.
base::Result<RowSet> RunNamed(Engine& engine, std::string_view sqlname, const Arg& key);

}  // namespace db
