#pragma once

// Builds row sets for the builders' unit tests: the same columns in every row,
// as a query result has them.

#include <memory>
#include <string>
#include <vector>

#include "db/row_set.h"

namespace synceas::testing {

inline db::RowSet MakeRows(std::vector<std::string> columns,
                           std::vector<std::vector<std::string>> values) {
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(columns));
  db::RowSet rows;
  for (auto& v : values) rows.emplace_back(shared, std::move(v));
  return rows;
}

}  // namespace synceas::testing
