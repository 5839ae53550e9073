#pragma once

// The issue bill builder: issues and returns become an issue bill, preceded by
// receipt bills for the lines issued from zero stock.

#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "db/row_set.h"
#include "synceas/bill_records.h"
#include "synceas/builder.h"

namespace synceas {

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
// there are any and then the issue bill with `billType`.
BuildResult BigpartUse(const Context& ctx, const db::Arg& billCode, std::string_view sqlname,
                       std::string_view billType);

}  // namespace synceas
