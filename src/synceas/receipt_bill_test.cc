/*
 * Pins the JSON and the row handling of the two bill builders, BuildReceiptBill and
 * BuildTransferIssueBill. Each test makes its rows in memory, builds a bill from them and checks
 * the result, so no database or ERP takes part. The golden tests compare the whole encoded text,
 * which means that a change in field order, escaping or a fixed code fails them. The two builders
 * differ on purpose-made data: one skips zero-stock rows and takes the last line's supplier, the
 * other keeps such a row and takes the first supplier.
 */
#include "synceas/receipt_bill.h"

#include <gtest/gtest.h>

#include <vector>

#include "synceas/test_rows.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

using testing::MakeRows;

TEST(BuildReceiptBill, Golden) {
  // The columns stand in another order than the JSON fields, so a builder that read by position
  // would fail. Amount (10), Qty (2) and ActualCost (20) differ, which shows up a mix-up among
  // them, but Price and ActualPrice are both 5 and would not.
  const db::RowSet rows =
      MakeRows({"id",
                "BillNumber",
                "TransactionType",
                "BizDate",
                "BizType",
                "Currency",
                "PaymentType",
                "StorageOrgUnit",
                "BalanceSupplier",
                "Description",
                "Creator",
                "isZeroStock",
                "Amount",
                "Qty",
                "ActualCost",
                "ActualPrice",
                "ActualTaxPrice",
                "ContractNumber",
                "Material",
                "Price",
                "PurchaseCost",
                "TaxAmount",
                "TaxPrice",
                "Unit",
                "UnitActualCost",
                "UnitPurchaseCost",
                "Warehouse",
                "useCode"},
               {{"31", "RK001", "T1",   "2021-10-05", "B1", "CNY", "P1",   "ORG", "S1", "<desc>",
                 "C1", "0",     "10",   "2",          "20", "5",   "5.65", "K1",  "M1", "5",
                 "20", "2.6",   "5.65", "pcs",        "10", "10",  "W1",   "U9"}});
  const ReceiptBill doc = BuildReceiptBill(rows);
  EXPECT_EQ(doc.record_id, "31");
  EXPECT_EQ(doc.use_code, "U9");
  EXPECT_EQ(
      erp::Encode(std::vector<BillLaid>{doc.bill}),
      R"([{"bizType":{"number":"B1"},"bizDate":"2021-10-05","description":"\u003cdesc\u003e",)"
      R"("paymentType":{"number":"P1"},"transactionType":{"number":"T1"},"number":"RK001",)"
      R"("entry":[{"actualPrice":"5","actualTaxPrice":"5.65","unitActualCost":"10",)"
      R"("unitPurchaseCost":"10","taxPrice":"5.65","balanceSupplier":{"number":"S1"},)"
      R"("price":"5","actualCost":"20","purchaseCost":"20","amount":"10","taxAmount":"2.6",)"
      R"("contractNumber":"K1","warehouse":{"number":"W1"},"unit":{"number":"pcs"},)"
      R"("material":{"number":"M1"},"qty":"2","storeType":{"number":""},)"
      R"("storeStatus":{"number":""}}],"storageOrgUnit":{"number":"ORG"},)"
      R"("supplier":{"number":"S1"},"currency":{"number":"CNY"},"creator":{"number":"C1"}}])");
}

TEST(BuildReceiptBill, ZeroStockLinesLeftOutAndSupplierOfLastLine) {
  // The builder asks for its other columns too, so this test relies on the rows tolerating a
  // column that is absent.
  const std::vector<std::string> cols = {"id", "Material", "BalanceSupplier", "isZeroStock"};
  // "1" is left out; "0", another value and an empty mark are lines, in row order.
  const ReceiptBill doc = BuildReceiptBill(MakeRows(
      cols,
      {{"5", "M1", "A", "1"}, {"5", "M2", "B", "0"}, {"5", "M3", "C", ""}, {"5", "M4", "D", "1"}}));
  ASSERT_TRUE(doc.any_line());
  // Four rows go in, and the first and last carry the mark "1", so M2 and M3 remain. Marks at both
  // ends show that skipping a row neither ends the loop nor shifts the order.
  ASSERT_EQ(doc.bill.Entry->size(), 2u);
  EXPECT_EQ((*doc.bill.Entry)[0].Material.Number, "M2");
  EXPECT_EQ((*doc.bill.Entry)[1].Material.Number, "M3");
  EXPECT_EQ((*doc.bill.Entry)[1].BalanceSupplier.Number, "C");
  EXPECT_EQ(doc.bill.Supplier.Number, "C");  // the last line taken, not the last row

  // With its single row left out the bill has no line, yet the record id is still filled:
  // PlanReceipt needs it to name the record when nothing is sent.
  const ReceiptBill none = BuildReceiptBill(MakeRows(cols, {{"6", "M1", "A", "1"}}));
  EXPECT_FALSE(none.any_line());
  EXPECT_EQ(none.record_id, "6");
}

TEST(BuildTransferIssueBill, GoldenWithFixedCodesAndFirstSupplier) {
  // The head cells of the second row hold "x" or other values, so reading the head from any row
  // but the first would show in the JSON. The first row is marked zero-stock and is still expected
  // as a line.
  const db::RowSet rows = MakeRows(
      {"id", "BillNumber", "TransactionType", "BizDate1", "BizTypeNumber", "PaymentType",
       "SupplyStorageOrg", "BalanceSupplier", "Description", "Creator", "SumPrice", "Amount",
       "Price", "ContractNumber", "MaterielNumber", "MeteredUnit", "WareHouse", "isZeroStock"},
      {{"44", "DB001", "T9", "2021-10-06", "BZ", "P2", "ORG", "S1", "d", "C1", "6", "3", "2", "K1",
        "M1", "pcs", "W1", "1"},
       {"45", "DB002", "x", "x", "x", "x", "x", "S2", "x", "x", "8", "4", "2", "", "M2", "pcs",
        "W2", "0"}});
  const TransferIssueBill doc = BuildTransferIssueBill(rows);
  EXPECT_EQ(doc.record_id, "44");
  // In the first line SumPrice 6 supplies the costs and both amounts, Price 2 the prices, and the
  // column Amount, 3, becomes qty. Currency BB01, storeType G and storeStatus 1 stand in no row:
  // the builder adds them. The empty contract number of the second row stays an empty string.
  EXPECT_EQ(
      erp::Encode(std::vector<BillLaid>{doc.bill}),
      R"([{"bizType":{"number":"BZ"},"bizDate":"2021-10-06","description":"d",)"
      R"("paymentType":{"number":"P2"},"transactionType":{"number":"T9"},"number":"DB001",)"
      R"("entry":[{"actualPrice":"2","actualTaxPrice":"2","unitActualCost":"6",)"
      R"("unitPurchaseCost":"2","taxPrice":"2","balanceSupplier":{"number":"S1"},"price":"2",)"
      R"("actualCost":"6","purchaseCost":"6","amount":"6","taxAmount":"6","contractNumber":"K1",)"
      R"("warehouse":{"number":"W1"},"unit":{"number":"pcs"},"material":{"number":"M1"},)"
      R"("qty":"3","storeType":{"number":"G"},"storeStatus":{"number":"1"}},)"
      R"({"actualPrice":"2","actualTaxPrice":"2","unitActualCost":"8","unitPurchaseCost":"2",)"
      R"("taxPrice":"2","balanceSupplier":{"number":"S2"},"price":"2","actualCost":"8",)"
      R"("purchaseCost":"8","amount":"8","taxAmount":"8","contractNumber":"",)"
      R"("warehouse":{"number":"W2"},"unit":{"number":"pcs"},"material":{"number":"M2"},)"
      R"("qty":"4","storeType":{"number":"G"},"storeStatus":{"number":"1"}}],)"
      R"("storageOrgUnit":{"number":"ORG"},"supplier":{"number":"S1"},)"
      R"("currency":{"number":"BB01"},"creator":{"number":"C1"}}])");
}

}  // namespace
}  // namespace synceas
