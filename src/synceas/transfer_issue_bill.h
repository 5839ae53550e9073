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

// The document under which the journal keeps a transfer-issue bill.
struct JournalDocument {
  std::string_view table;
  std::string_view key;
};

// Reads the issue document, sends its bill as a one-element array with
// `billType` (a request of `under` in the journal: the transfer-issue document
// bigpartUse `billCode` itself, or the transfer whose issue side it is), then
// sets bigpartUse.issync = 1 for the record id in its own transaction
// (Outcomes::MarkAccepted). The result carries the update's (or the
// commit's) failure; such an accepted issue is first kept in the pending
// file, so a later run marks it instead of sending it again.
BuildResult BigpartUseTransfer(const Context& ctx, std::string_view billCode,
                               std::string_view sqlname, std::string_view billType,
                               JournalDocument under);

// A transfer's issue side, sent once the transfer was accepted: the issue
// document `use_code`, journalled under the transfer (`transfer`), so that a
// retry of the transfer leaves it out once the ERP accepted it, and the
// transfer counts as in doubt while its issue side is (a process stopped
// while it was in flight). One that ends in doubt is carried over to the
// issue document, since the transfer's own outcome settles the transfer's
// lines. An issue document that is pending or in doubt on its own is left
// out, with a line saying so.
void SendTransferIssueSide(const Context& ctx, std::string_view use_code,
                           JournalDocument transfer);

}  // namespace synceas
