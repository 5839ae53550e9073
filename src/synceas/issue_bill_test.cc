/*
 * Checks how rows of the issue statement turn into an issue bill and its zero-stock receipt bills.
 * The tests describe rows as literal columns and values through MakeRows, hand them to
 * BuildIssueBills or BuildZeroStockReceipts, and compare either the encoded JSON or chosen fields
 * of the result. PlanIssue is not called, so reading by statement, the session id and the sending
 * order stay outside these tests.
 */
#include "synceas/issue_bill.h"

#include <gtest/gtest.h>

#include "synceas/test_rows.h"

namespace synceas {
namespace {

using testing::MakeRows;

// The second row carries D2 and "x" in the head columns, so any head field taken from the wrong
// row would show up in the expected text. Both lines still expect masterDepartment and
// entryCostCenter "D1".
TEST(BuildIssueBills, HeadFromFirstRowAndDepartmentOfFirstRowOnEveryLine) {
  const db::RowSet rows = MakeRows(
      {"id", "BillNumber", "BizDate", "BizTypeNumber", "TransactionType", "Department",
       "SupplyStorageOrg", "StorageOrg", "Remark", "Creator", "MaterielNumber", "Lot", "Amount",
       "MeteredUnit", "WareHouse", "Location", "Picker", "EntryRemark"},
      {{"7", "LY001", "2021-10-05", "BT", "TT", "D1", "SO", "ST", "r&d", "C1", "M1", "L1", "2",
        "pcs", "W1", "LOC", "P1", "E1"},
       // A second line from another department, with empty texts: both kept as they are.
       {"8", "LY002", "x", "x", "x", "D2", "x", "x", "x", "x", "M2", "", "", "", "", "", "", ""}});
  const IssueBills bills = BuildIssueBills(rows);
  EXPECT_EQ(bills.record_id, "7");
  // These rows have no isZeroStock column at all, which must count as no zero-stock line.
  EXPECT_TRUE(bills.receipts.empty());
  EXPECT_EQ(
      erp::Encode(bills.issue),
      R"({"head":{"billNumber":"LY001","bizDate":"2021-10-05","bizTypeNumber":"BT",)"
      R"("transactionType":"TT","department":"D1","supplyStorageOrg":"SO","storageOrg":"ST",)"
      R"("costCenter":"D1","remark":"r\u0026d","creator":"C1"},"entrys":[)"
      R"({"materielNumber":"M1","lot":"L1","amount":"2","meteredUnit":"pcs","wareHouse":"W1",)"
      R"("location":"LOC","picker":"P1","entryRemark":"E1","masterDepartment":"D1",)"
      R"("entryCostCenter":"D1"},)"
      R"({"materielNumber":"M2","lot":"","amount":"","meteredUnit":"","wareHouse":"",)"
      R"("location":"","picker":"","entryRemark":"","masterDepartment":"D1",)"
      R"("entryCostCenter":"D1"}]})");
}

// The receipt takes its date from BizDate1, not BizDate, and its number is LY001 with -RK added.
// Values such as currency BB01 or payment type 004 stand in no input column, so the builder
// supplies them itself.
TEST(BuildIssueBills, ZeroStockReceiptGolden) {
  const db::RowSet rows =
      MakeRows({"id", "BillNumber", "BizDate1", "SupplyStorageOrg", "Creator", "Price", "SumPrice",
                "BalanceSupplier", "ContractNumber", "WareHouse", "MeteredUnit", "MaterielNumber",
                "Amount", "isZeroStock"},
               {{"7", "LY001", "2021-10-06", "SO", "C1", "1.5", "3.0", "A", "K1", "W1", "pcs", "M1",
                 "2", "1"}});
  const IssueBills bills = BuildIssueBills(rows);
  EXPECT_EQ(
      erp::Encode(bills.receipts),
      R"([{"bizType":{"number":"110"},"bizDate":"2021-10-06","description":"",)"
      R"("paymentType":{"number":"004"},"transactionType":{"number":"001"},"number":"LY001-RK",)"
      R"("entry":[{"actualPrice":"1.5","actualTaxPrice":"1.5","unitActualCost":"3.0",)"
      R"("unitPurchaseCost":"1.5","taxPrice":"1.5","balanceSupplier":{"number":"A"},)"
      R"("price":"1.5","actualCost":"3.0","purchaseCost":"3.0","amount":"3.0","taxAmount":"3.0",)"
      R"("contractNumber":"K1","warehouse":{"number":"W1"},"unit":{"number":"pcs"},)"
      R"("material":{"number":"M1"},"qty":"2","storeType":{"number":""},)"
      R"("storeStatus":{"number":""}}],"storageOrgUnit":{"number":"SO"},)"
      R"("supplier":{"number":"A"},"currency":{"number":"BB01"},"creator":{"number":"C1"}}])");
}

// Bill numbers, line counts (by material) and suppliers of the zero-stock receipts.
struct Expected {
  std::string number;
  std::vector<std::string> materials;
  // The supplier in the bill's head, which for a run of lines need not be that of its first line.
  std::string supplier;
};

// The size is asserted first so that indexing below stays in range. A failed ASSERT leaves this
// helper, not the test that called it, so the remaining cases still run.
void ExpectReceipts(const std::vector<BillLaid>& bills, const std::vector<Expected>& want) {
  ASSERT_EQ(bills.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(bills[i].Number, want[i].number) << i;
    EXPECT_EQ(bills[i].Supplier.Number, want[i].supplier) << i;
    // Entry is an optional; the assertion keeps the loop below from dereferencing an empty one.
    ASSERT_TRUE(bills[i].Entry.has_value());
    std::vector<std::string> materials;
    for (const BillEntry& e : *bills[i].Entry) materials.push_back(e.Material.Number);
    EXPECT_EQ(materials, want[i].materials) << i;
  }
}

// In "A A B A" the suppliers form three runs, giving -RK with two lines, then -RK-1 and -RK-2 with
// one line each.
TEST(BuildZeroStockReceipts, RunsOfSuppliers) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;  // MaterielNumber, BalanceSupplier, isZeroStock
    std::vector<Expected> want;
  } cases[] = {
      // A supplier that comes back after another starts a bill of its own.
      {"A A B A",
       {{"M1", "A", "1"}, {"M2", "A", "1"}, {"M3", "B", "1"}, {"M4", "A", "1"}},
       {{"LY001-RK", {"M1", "M2"}, "A"}, {"LY001-RK-1", {"M3"}, "B"}, {"LY001-RK-2", {"M4"}, "A"}}},
      // An empty first supplier does not start a second bill; the last line names it.
      {"empty then S1", {{"M1", "", "1"}, {"M2", "S1", "1"}}, {{"LY001-RK", {"M1", "M2"}, "S1"}}},
      // Stocked rows are skipped; rows neither zero-stock nor stocked are taken.
      {"1, 0, other",
       {{"M1", "A", "1"}, {"M2", "B", "0"}, {"M3", "A", ""}, {"M4", "A", "01"}},
       {{"LY001-RK", {"M1", "M3", "M4"}, "A"}}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> values;
    values.reserve(c.rows.size());
    // Puts the shared bill number before the three values of the case, in the column order given
    // to MakeRows below. Price and the other receipt columns are absent, which the builder must
    // bear.
    for (const auto& r : c.rows) values.push_back({"LY001", r[0], r[1], r[2]});
    const db::RowSet rows =
        MakeRows({"BillNumber", "MaterielNumber", "BalanceSupplier", "isZeroStock"}, values);
    ExpectReceipts(BuildZeroStockReceipts(rows), c.want);
  }
}

// An empty mark does not call for receipts by itself, although such a row joins a receipt once
// another row is marked "1", as the case "1, 0, other" shows.
TEST(BuildIssueBills, ReceiptsOnlyWhenARowIsZeroStock) {
  const std::vector<std::string> cols = {"id", "MaterielNumber", "isZeroStock"};
  // "0", empty and a missing mark: no receipt; every row is an issue line.
  EXPECT_TRUE(
      BuildIssueBills(MakeRows(cols, {{"1", "M1", "0"}, {"2", "M2", ""}})).receipts.empty());
  EXPECT_TRUE(BuildIssueBills(MakeRows({"id", "MaterielNumber"}, {{"1", "M1"}})).receipts.empty());
  const IssueBills mixed = BuildIssueBills(MakeRows(cols, {{"1", "M1", "1"}, {"2", "M2", "0"}}));
  // Asserted, not expected, because the next line reads receipts[0].
  ASSERT_EQ(mixed.receipts.size(), 1u);
  EXPECT_EQ(mixed.receipts[0].Entry->size(), 1u);
  EXPECT_EQ(mixed.issue.Entrys->size(), 2u);
}

}  // namespace
}  // namespace synceas
