#pragma once

// The issue bill builder: issues and returns become an issue bill, preceded by
// receipt bills for the lines issued from zero stock.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "db/row_set.h"
#include "synceas/bill_records.h"
#include "synceas/builder.h"
#include "synceas/columns.h"

namespace synceas {

// The bill type of the receipts sent ahead for lines issued from zero stock.
inline constexpr std::string_view kZeroStockReceiptBillType = "006";

// The columns ReceiptLineFromIssueRow reads from a row of the issue statement.
inline constexpr std::array<std::string_view, 8> kReceiptLineFromIssueColumns = {
    "Price",     "SumPrice",    "BalanceSupplier", "ContractNumber",
    "WareHouse", "MeteredUnit", "MaterielNumber",  "Amount"};

// Every column the issue bill builder reads from the rows of its statement:
// the issue bill's head and lines and the zero-stock receipts.
inline constexpr std::array<std::string_view, 24> kIssueColumns = {
    // the issue bill's head
    "id", "BillNumber", "BizDate", "BizTypeNumber", "TransactionType", "Department",
    "SupplyStorageOrg", "StorageOrg", "Remark", "Creator",
    // its lines
    "MaterielNumber", "Lot", "Amount", "MeteredUnit", "WareHouse", "Location", "Picker",
    "EntryRemark", "isZeroStock",
    // the zero-stock receipts
    "BizDate1", "BalanceSupplier", "Price", "SumPrice", "ContractNumber"};
static_assert(Includes(kIssueColumns, kReceiptLineFromIssueColumns));

// An issue document turned into bills, not yet sent.
struct IssueBills {
  std::string record_id;           // `id` of the first row
  BillUse issue;                   // head from the first row, one line per row
  std::vector<BillLaid> receipts;  // zero-stock receipts; empty when no row is zero-stock
};

// A receipt-style line from a row of the issue statement (prices from Price,
// amounts from SumPrice, quantity from Amount); store type and status empty.
// The zero-stock receipts and the transfer-issue bill share it.
BillEntry ReceiptLineFromIssueRow(const db::Row& row);

// Builds the bills from the statement's rows (at least one row).
IssueBills BuildIssueBills(const db::RowSet& rows);

// The zero-stock receipt bills alone: one per run of taken rows with the same
// BalanceSupplier, numbered BillNumber-RK, -RK-1, -RK-2, ...
std::vector<BillLaid> BuildZeroStockReceipts(const db::RowSet& rows);

// Reads the document through `sqlname` with `billCode`, asks the broker once
// for a session id, sends the zero-stock receipts (bill type "006") when
// there are any and then the issue bill with `billType`, each as a request
// of the document `table` `billCode` under the journal (a request the ERP
// accepted before is left out).
Plan PlanIssue(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
               std::string_view statue, ReadAhead* ahead);

}  // namespace synceas
