#pragma once

// Which builder lists apply to the rows of each kind's statement.

#include <span>
#include <string_view>
#include <vector>

namespace synceas {

// A builder's list of the result columns it reads, with the builder's name.
struct BuilderColumns {
  std::string_view builder;  // e.g. "issue bill builder"
  std::span<const std::string_view> columns;
};

// The lists that apply to the rows of the statement of `kind`: its builder's,
// and for a transfer (kind 6) also the column naming its issue document.
// Empty for an unknown kind. The kinds map to builders as EASBillSync runs
// them.
std::vector<BuilderColumns> ColumnsReadFor(int kind);

}  // namespace synceas
