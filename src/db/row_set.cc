#include "db/row_set.h"

namespace db {

namespace {

// When several columns share a name, the last one counts, as if the row were
// filled into a map column by column.
std::ptrdiff_t IndexOf(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t i = columns.size(); i > 0; --i) {
    if (columns[i - 1] == name) return static_cast<std::ptrdiff_t>(i - 1);
  }
  return -1;
}

}  // namespace

const std::string& Row::Get(std::string_view name) const {
  static const std::string kEmpty;
  const std::ptrdiff_t i = columns_ == nullptr ? -1 : IndexOf(*columns_, name);
  if (i < 0 || static_cast<std::size_t>(i) >= values_.size()) return kEmpty;
  return values_[static_cast<std::size_t>(i)];
}

bool Row::Has(std::string_view name) const {
  return columns_ != nullptr && IndexOf(*columns_, name) >= 0;
}

}  // namespace db
