#pragma once

// The rows of the batch's selection, held compactly. The selection keeps
// every row in memory at once; as Parts values a row cost about three times
// its own bytes (twelve std::string members, a heap block for each longer
// text, and a vector that doubles). Here each row is packed into one byte
// record (integers and times as variable-length numbers, texts with their
// length) inside large blocks, and comes back as a Parts value when read.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/parts.h"

namespace db {

// Not thread-safe for writing; reading from several threads is safe.
class PartsList {
 public:
  // Reads rows in order; dereferencing builds the row as a Parts value.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Parts;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Parts;

    Iterator(const PartsList* list, std::size_t i) : list_(list), i_(i) {}
    Parts operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const PartsList* list_;
    std::size_t i_;
  };

  // Adds a copy of `p` at the end.
  void Append(const Parts& p);
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Row i (i < size()), equal to the Parts that was appended.
  Parts operator[](std::size_t i) const;
  // The two fields of row i that the batch reads, without building the row.
  // The unit stays valid as long as the list.
  struct KeyAndUnit {
    int64_t id = 0;
    std::string_view unit;
  };
  KeyAndUnit KeyAndUnitAt(std::size_t i) const;
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, rows_.size()); }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  struct RowRef {
    uint32_t block;
    uint32_t offset;
  };

  std::vector<Block> blocks_;
  std::vector<RowRef> rows_;
};

}  // namespace db
