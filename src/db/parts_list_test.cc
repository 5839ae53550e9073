/*
 * Checks that rows packed by PartsList come back unchanged, through indexing, iteration and the
 * short read of key and unit. One test appends rows picked to strain the number and length
 * encoding and the block limits, the other enough ordinary rows to need several blocks. Both
 * compare against the original Parts values, kept beside the list.
 */
#include "db/parts_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace db {
namespace {

using std::chrono::nanoseconds;

Parts Row(int64_t id, std::string text, int64_t number, TimePoint time) {
  Parts p;
  p.ID = id;
  p.PartCode = text;
  p.Name = text + "-name";
  p.Unit = "PCS";
  p.Msg = std::move(text);
  p.CategoryId = number;
  p.ChargeId = ~number;  // every bit flipped: defined for the smallest number too
  p.Issync = number;
  p.CreatedAt = time;
  // Gives a time on the other side of the epoch; negating TimePoint::max() still fits, as the
  // smallest count is one further from zero.
  p.ChargeDate = TimePoint(-time.time_since_epoch());
  return p;
}

TEST(PartsListTest, RowsReadBackEqualToWhatWasAppended) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const TimePoint t2021{nanoseconds(1633413787250000123)};
  struct Case {
    const char* fault;
    Parts row;
  } cases[] = {
      {"zero values (empty texts, 0, the epoch) lost or garbled", Parts{}},
      {"a sign lost in the number encoding", Row(-1, "x", -2, TimePoint(nanoseconds(-1)))},
      {"the largest and smallest integers cut short", Row(kMax, "y", kMin, TimePoint::max())},
      {"nanoseconds of a time dropped", Row(42, "BRG-6205", 1, t2021)},
      {"UTF-8 and NUL bytes inside a text cut or changed",
       Row(7, std::string("轴承\0零件", 13), 3, t2021)},
      {"a length of 127 and 128 bytes (one and two length bytes) misread",
       Row(8, std::string(127, 'a') + std::string(128, 'b'), 127, t2021)},
      {"a text of 16384 bytes (three length bytes) misread",
       Row(9, std::string(16384, 'c'), 128, t2021)},
      {"a row longer than a block written past its block",
       Row(10, std::string(std::size_t{300} * 1024, 'd'), 5, t2021)},
      {"a small row after a long one placed in the long row's block", Row(11, "after", 6, t2021)},
  };
  PartsList list;
  // The rows share one list because their order matters: the long row's block has under 250 bytes
  // spare, while the row after it asks for 273 (25 numbers of 10 bytes plus 23 of text), so a new
  // block must start.
  for (const Case& c : cases) list.Append(c.row);
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(list[i] == cases[i].row) << cases[i].fault;
    // The batch's quick read of the key and the unit agrees with the row.
    const PartsList::KeyAndUnit brief = list.KeyAndUnitAt(i);
    EXPECT_EQ(brief.id, cases[i].row.ID) << cases[i].fault;
    EXPECT_EQ(brief.unit, cases[i].row.Unit) << cases[i].fault;
  }
}

TEST(PartsListTest, ManyRowsAcrossBlocksKeepTheirOrder) {
  // Rows of about 120 bytes: a few thousand fill several blocks.
  std::vector<Parts> rows;
  PartsList list;
  EXPECT_TRUE(list.empty());
  for (int64_t id = 1; id <= 5000; ++id) {
    // The x's run from 0 to 96, so record lengths differ and a wrong offset shows.
    rows.push_back(
        Row(id, "P-" + std::to_string(id) + std::string(static_cast<std::size_t>(id % 97), 'x'),
            id * 1000, TimePoint(nanoseconds(id))));
    list.Append(rows.back());
  }
  ASSERT_EQ(list.size(), rows.size());
  std::size_t i = 0;
  for (const Parts& p : list) {  // the iteration the batch does
    // Stops before rows[i] could read past the end if the iterator overran.
    ASSERT_LT(i, rows.size());
    EXPECT_TRUE(p == rows[i]) << "row " << i;
    ++i;
  }
  // Catches an iteration that ends early.
  EXPECT_EQ(i, rows.size());
  EXPECT_EQ(list[4999].ID, 5000);
}

}  // namespace
}  // namespace db
