#include "synceas/columns_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synceas/dispatcher.h"
#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/receipt_bill.h"
#include "synceas/test_rows.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

using testing::MakeRows;

// Everything a builder made from its rows, as one text.
using Fingerprint = std::function<std::string(const db::RowSet&)>;

// A column whose values mean something (a flag): its value, and the other one.
struct Flag {
  std::string name;
  std::string value;
  std::string other;
};

// Two rows holding every listed column, each with a value of its own; the
// `flags` keep the value given. The column `changed` gets another value.
db::RowSet RowsOf(std::span<const std::string_view> columns, const std::vector<Flag>& flags,
                  std::string_view changed = {}) {
  std::vector<std::string> names(columns.begin(), columns.end());
  std::vector<std::vector<std::string>> values(2);
  for (std::size_t row = 0; row < values.size(); ++row) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string v = "r" + std::to_string(row) + "c" + std::to_string(i);
      if (names[i] == changed) v += "-changed";
      for (const Flag& f : flags) {
        if (f.name == names[i]) v = names[i] == changed ? f.other : f.value;
      }
      values[row].push_back(v);
    }
  }
  return MakeRows(names, values);
}

// Every listed column is read: changing its value changes what is built. (That
// nothing outside the list is read, the compiler checks through Listed.)
void ExpectEveryColumnMatters(std::span<const std::string_view> columns,
                              const std::vector<Flag>& flags, const Fingerprint& build) {
  const std::string base = build(RowsOf(columns, flags));
  for (std::string_view column : columns) {
    EXPECT_NE(build(RowsOf(columns, flags, column)), base)
        << column << " is listed but changes nothing the builder makes";
  }
}

TEST(ColumnLists, EveryListedColumnIsRead) {
  // Zero-stock lines, so the issue builder makes its receipts too.
  ExpectEveryColumnMatters(kIssueColumns, {{"isZeroStock", "1", "0"}}, [](const db::RowSet& rows) {
    const IssueBills b = BuildIssueBills(rows);
    return b.record_id + erp::Encode(b.issue) + erp::Encode(b.receipts);
  });
  ExpectEveryColumnMatters(kReceiptColumns, {{"isZeroStock", "0", "1"}},
                           [](const db::RowSet& rows) {
                             const ReceiptBill b = BuildReceiptBill(rows);
                             return b.record_id + erp::Encode(b.bill);
                           });
  ExpectEveryColumnMatters(kTransferColumns, {},
                           [](const db::RowSet& rows) { return BuildReceiptBill(rows).use_code; });
  ExpectEveryColumnMatters(kTransferIssueColumns, {}, [](const db::RowSet& rows) {
    const TransferIssueBill b = BuildTransferIssueBill(rows);
    return b.record_id + erp::Encode(b.bill);
  });
  ExpectEveryColumnMatters(kMaterialColumns, {}, [](const db::RowSet& rows) {
    return erp::Encode(BuildMaterial(rows.front()));
  });
}

TEST(ColumnLists, EveryKindHasItsBuildersList) {
  for (const Kind& k : Kinds()) {
    const std::vector<BuilderColumns> lists = ColumnsReadFor(k.kind);
    ASSERT_FALSE(lists.empty()) << k.kind;
    for (const BuilderColumns& l : lists) EXPECT_FALSE(l.columns.empty()) << k.kind;
  }
  EXPECT_TRUE(ColumnsReadFor(8).empty());
  // A transfer's rows must also name its issue document.
  ASSERT_EQ(ColumnsReadFor(6).size(), 2u);
  EXPECT_EQ(ColumnsReadFor(6)[1].columns.front(), "useCode");
}

}  // namespace
}  // namespace synceas
