#pragma once

// Named SQL statements kept in the table apisql.

#include <string>
#include <string_view>

#include "base/result.h"
#include "db/engine.h"
#include "logging/log.h"

namespace db {

inline constexpr std::string_view kCatalogueLookup =
    "SELECT sqlstr,params FROM apisql WHERE sqlname = ? limit 1";

// The text of the statement named `sqlname` (the first row found). Fails
// with the lookup's database error ("apisql lookup of <name>: Error ..."),
// "apisql has no statement named <name>", or "the statement <name> in apisql
// is empty" (empty or NULL).
base::Result<std::string> LookupNamed(Queries& db, std::string_view sqlname);

// Looks the statement text up by name (every call; an empty text when the
// lookup fails or finds nothing) and runs it with `key` as its one argument,
// both on one pooled connection.
// The cause of a failed lookup, and the database's error of a failed
// statement, go to `log` at ERROR ("RunNamed <sqlname>: ..."); what is
// returned stays as it was.
base::Result<RowSet> RunNamed(Engine& engine, logging::Log& log, std::string_view sqlname,
                              const Arg& key);

// RunNamed without its log lines: for a read whose failure is met again, and
// reported, when the read is made once more.
// Both are safe from any thread, as the engine is.
base::Result<RowSet> RunNamedUnlogged(Engine& engine, std::string_view sqlname, const Arg& key);

}  // namespace db
