#pragma once

// The transfer-issue bill builder: the issue side of a transfer, sent as a
// receipt-style bill and marked synchronised in a transaction of its own.

#include <array>
#include <string>
#include <string_view>

#include "db/engine.h"
#include "db/row_set.h"
#include "synceas/bill_records.h"
#include "synceas/builder.h"
#include "synceas/columns.h"
#include "synceas/issue_bill.h"

namespace synceas {

inline constexpr std::string_view kTransferIssueStatement = "syncEASPpartuse";
inline constexpr std::string_view kTransferIssueBillType = "009";
// The table that receives a transfer issue's own write-back.
inline constexpr std::string_view kTransferIssueTable = "bigpartUse";

// Every column the transfer-issue bill builder reads from the rows of its
// statement: the bill's head and, through ReceiptLineFromIssueRow, its lines.
inline constexpr std::array<std::string_view, 17> kTransferIssueColumns = {
    // the bill's head
    "id", "BizTypeNumber", "BizDate1", "Description", "PaymentType", "TransactionType",
    "BillNumber", "SupplyStorageOrg", "BalanceSupplier", "Creator",
    // its lines (ReceiptLineFromIssueRow)
    "Price", "SumPrice", "ContractNumber", "WareHouse", "MeteredUnit", "MaterielNumber", "Amount"};
static_assert(Includes(kTransferIssueColumns, kReceiptLineFromIssueColumns));

struct TransferIssueBill {
  std::string record_id;  // `id` of the first row
  BillLaid bill;          // every row is a line
};

// Builds the bill from the statement's rows (at least one row).
TransferIssueBill BuildTransferIssueBill(const db::RowSet& rows);

// Plans a transfer-issue bill (bill type `bill_type`, 009) of the issue
// document `key` of `table`, read with `sqlname`: one request; the issue
// document is marked synchronised once it is accepted.
Plan PlanTransferIssueBill(db::Engine& engine, logging::Log& log, std::string_view sqlname,
                           std::string_view bill_type, std::string_view table,
                           std::string_view key);
// Kind 7's planner.
Plan PlanTransferIssue(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                       std::string_view statue, ReadAhead* ahead);

}  // namespace synceas
