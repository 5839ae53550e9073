#pragma once

// The lists of result columns the builders read. Each builder keeps one named
// list in its own header and reads every column through it, so a name can
// not be read without being listed: `easyncctl check` holds the catalogue
// statements against the same lists.

#include <array>
#include <cstddef>
#include <string_view>

namespace synceas {

// Never defined. Reaching it while a consteval function is evaluated makes
// the program ill-formed: that is how Listed rejects a name at compile time.
void ColumnMissingFromTheBuildersList();

// `name`, after checking at compile time that `list` holds it. A builder
// reads `row.Get(Listed(kItsColumns, "Name"))`.
template <std::size_t N>
consteval std::string_view Listed(const std::array<std::string_view, N>& list,
                                  std::string_view name) {
  for (std::string_view c : list) {
    if (c == name) return name;
  }
  ColumnMissingFromTheBuildersList();
  return name;
}

// True when every name of `part` is in `whole` (for static_assert).
template <std::size_t N, std::size_t M>
consteval bool Includes(const std::array<std::string_view, N>& whole,
                        const std::array<std::string_view, M>& part) {
  for (std::string_view p : part) {
    bool found = false;
    for (std::string_view w : whole) found = found || w == p;
    if (!found) return false;
  }
  return true;
}

}  // namespace synceas
