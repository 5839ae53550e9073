#pragma once

// The receipt bill builder: receipts, refunds and transfers become one
// receipt-style bill; an accepted transfer starts its transfer-issue.

#include <array>
#include <string>
#include <string_view>

#include "db/engine.h"
#include "db/row_set.h"
#include "synceas/bill_records.h"
#include "synceas/builder.h"
#include "synceas/columns.h"

namespace synceas {

inline constexpr std::string_view kTransferBillType = "008";

// Every column the receipt bill builder reads from the rows of its statement.
inline constexpr std::array<std::string_view, 27> kReceiptColumns = {
    // the bill's head
    "id", "BizType", "BizDate", "Description", "PaymentType", "TransactionType", "BillNumber",
    "StorageOrgUnit", "Currency", "Creator",
    // its lines
    "isZeroStock", "BalanceSupplier", "ActualPrice", "ActualTaxPrice", "UnitActualCost",
    "UnitPurchaseCost", "TaxPrice", "Price", "ActualCost", "PurchaseCost", "Amount", "TaxAmount",
    "ContractNumber", "Warehouse", "Unit", "Material", "Qty"};
// What a transfer reads besides: its issue document, sent after the transfer.
inline constexpr std::array<std::string_view, 1> kTransferColumns = {"useCode"};

// A receipt-style document turned into its bill, not yet sent.
struct ReceiptBill {
  std::string record_id;  // `id` of the first row
  std::string use_code;   // `useCode` of the first row: the transfer's issue document
  BillLaid bill;          // lines: every row whose isZeroStock is not exactly "1"
  bool any_line() const { return bill.Entry.has_value() && !bill.Entry->empty(); }
};

// Builds the bill from the statement's rows (at least one row).
ReceiptBill BuildReceiptBill(const db::RowSet& rows);

// Reads the document, sends its bill as a one-element array with `billtype`
// (nothing is sent when every row is zero-stock), and after an accepted
// transfer ("008") runs the transfer-issue builder for the first row's useCode.
// The bill is a request of the document `table` `billCode` under the journal.
Plan PlanReceipt(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                 std::string_view statue, ReadAhead* ahead);

}  // namespace synceas
