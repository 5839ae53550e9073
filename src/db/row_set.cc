#include "db/row_set.h"

namespace db {

namespace {

std::ptrdiff_t IndexOf(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<std::ptrdiff_t>(i);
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
