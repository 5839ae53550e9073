#pragma once

// The result of a raw SQL query: rows of texts, addressed by column name.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// Column names shared by all rows of one result.
using Columns = std::shared_ptr<const std::vector<std::string>>;

// One row: every column of the result is present; NULL reads as "".
class Row {
 public:
  Row(Columns columns, std::vector<std::string> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  // The value of column `name` (exact case; the last of several columns of that
  // name); "" when the result has no such column.
  const std::string& Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::string>& columns() const { return *columns_; }
  const std::vector<std::string>& values() const { return values_; }

 private:
  Columns columns_;
  std::vector<std::string> values_;
};

using RowSet = std::vector<Row>;

}  // namespace db
