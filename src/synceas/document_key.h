#pragma once

// The key a kind's builder reads with: for returns by their issue form (kind
// 3) the return that a lookup picks, for every other kind the key as given.

#include <string>
#include <string_view>

#include "base/result.h"
#include "db/engine.h"

namespace synceas {

// For kind 3, the smallest unsynchronised return (bigpartquit) of the issue
// form `key`, or `key` itself when there is none or the lookup fails; for any
// other kind, `key`. Runs the lookup on `engine`.
std::string ResolveKey(db::Engine& engine, int kind, std::string_view key);

// Whether the row `key` of `table` (a table of the kind table) shows
// issync = 1 already; false when there is no such row. Errors: the database's.
base::Result<bool> IsSynchronised(db::Engine& engine, std::string_view table, std::string_view key);

}  // namespace synceas
