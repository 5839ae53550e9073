#include "db/parts_list.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

namespace db {
namespace {

// New blocks hold many rows; a row longer than this gets a block of its own.
constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

// A signed number in as few bytes as its size needs: zigzag (small negative
// numbers stay small), then seven bits a byte, the high bit marking "more".
// At most kMaxNumberBytes bytes at `out`; returns the end of what it wrote.
constexpr std::size_t kMaxNumberBytes = 10;
char* PutNumber(char* out, int64_t v) {
  uint64_t u = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  while (u >= 0x80) {
    *out++ = static_cast<char>((u & 0x7f) | 0x80);
    u >>= 7;
  }
  *out++ = static_cast<char>(u);
  return out;
}

int64_t GetNumber(const char*& p) {
  uint64_t u = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    u |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) break;
  }
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

template <class T>
using FieldType = std::remove_cvref_t<decltype(std::declval<Parts&>().*std::declval<T>())>;

// The most bytes Pack writes for `row`.
std::size_t PackedBound(const Parts& row) {
  std::size_t n = kMaxNumberBytes * kPartsFields.size();
  for (const PartsField& field : kPartsFields) {
    std::visit(
        [&](auto m) {
          if constexpr (std::is_same_v<FieldType<decltype(m)>, std::string>) n += (row.*m).size();
        },
        field.member);
  }
  return n;
}

// Writes `row` at `out` (room for PackedBound bytes); returns its end.
char* Pack(const Parts& row, char* out) {
  for (const PartsField& field : kPartsFields) {
    std::visit(
        [&](auto m) {
          using T = FieldType<decltype(m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const std::string& text = row.*m;
            out = PutNumber(out, static_cast<int64_t>(text.size()));
            out = std::copy(text.begin(), text.end(), out);
          } else if constexpr (std::is_same_v<T, TimePoint>) {
            out = PutNumber(out, (row.*m).time_since_epoch().count());
          } else {
            out = PutNumber(out, row.*m);
          }
        },
        field.member);
  }
  return out;
}

Parts Unpack(const char* p) {
  Parts row;
  for (const PartsField& field : kPartsFields) {
    std::visit(
        [&](auto m) {
          using T = FieldType<decltype(m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const auto length = static_cast<std::size_t>(GetNumber(p));
            (row.*m).assign(p, length);
            p += length;
          } else if constexpr (std::is_same_v<T, TimePoint>) {
            row.*m = TimePoint(TimePoint::duration(GetNumber(p)));
          } else {
            row.*m = GetNumber(p);
          }
        },
        field.member);
  }
  return row;
}

}  // namespace

void PartsList::Append(const Parts& p) {
  // Packed in place: the block gets room for the most the row can take.
  const std::size_t bound = PackedBound(p);
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < bound) {
    // A fresh block's untouched pages cost no memory until rows fill them.
    Block fresh;
    fresh.capacity = std::max(kBlockSize, bound);
    fresh.bytes = std::make_unique_for_overwrite<char[]>(fresh.capacity);
    blocks_.push_back(std::move(fresh));
  }
  Block& block = blocks_.back();
  char* const start = block.bytes.get() + block.used;
  rows_.push_back(
      RowRef{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.used)});
  block.used += static_cast<std::size_t>(Pack(p, start) - start);
}

Parts PartsList::operator[](std::size_t i) const {
  const RowRef r = rows_[i];
  return Unpack(blocks_[r.block].bytes.get() + r.offset);
}

PartsList::KeyAndUnit PartsList::KeyAndUnitAt(std::size_t i) const {
  const RowRef r = rows_[i];
  const char* p = blocks_[r.block].bytes.get() + r.offset;
  KeyAndUnit out;
  // The fields are packed in table order; reading stops after the unit.
  for (const PartsField& field : kPartsFields) {
    bool done = false;
    std::visit(
        [&](auto m) {
          using T = FieldType<decltype(m)>;
          if constexpr (std::is_same_v<T, std::string>) {
            const auto length = static_cast<std::size_t>(GetNumber(p));
            if (m == &Parts::Unit) {
              out.unit = std::string_view(p, length);
              done = true;
            }
            p += length;
          } else if constexpr (std::is_same_v<T, int64_t>) {
            const int64_t v = GetNumber(p);
            if (m == &Parts::ID) out.id = v;
          } else {
            (void)GetNumber(p);
          }
        },
        field.member);
    if (done) break;
  }
  return out;
}

}  // namespace db
