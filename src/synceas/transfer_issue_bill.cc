#include "synceas/transfer_issue_bill.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "synceas/issue_bill.h"
#include "synceas/kinds.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

// The issue builder's statement serves here too, and so do its log texts.
constexpr std::string_view kTransferIssueWho = "BigpartUse";
constexpr std::string_view kStoreType = "G";
constexpr std::string_view kStoreStatus = "1";

consteval std::string_view TransferIssueCol(std::string_view name) {
  return Listed(kTransferIssueColumns, name);
}

BillEntry TransferIssueLine(const db::Row& row) {
  BillEntry e = ReceiptLineFromIssueRow(row);
  // New strings moved in: assigning the constants in place goes through
  // std::string's replace, whose overlap branch GCC 12 at -O3 reports as a
  // possible overlap of the constant with the string's own buffer (-Wrestrict).
  e.StoreType.Number = std::string(kStoreType);
  e.StoreStatus.Number = std::string(kStoreStatus);
  return e;
}

}  // namespace

TransferIssueBill BuildTransferIssueBill(const db::RowSet& rows) {
  TransferIssueBill out;
  const db::Row& first = rows.front();
  out.record_id = first.Get(TransferIssueCol("id"));
  BillLaid& b = out.bill;
  b.BizType.Number = first.Get(TransferIssueCol("BizTypeNumber"));
  b.BizDate = first.Get(TransferIssueCol("BizDate1"));
  b.Description = first.Get(TransferIssueCol("Description"));
  b.PaymentType.Number = first.Get(TransferIssueCol("PaymentType"));
  b.TransactionType.Number = first.Get(TransferIssueCol("TransactionType"));
  b.Number = first.Get(TransferIssueCol("BillNumber"));
  b.StorageOrgUnit.Number = first.Get(TransferIssueCol("SupplyStorageOrg"));
  b.Supplier.Number = first.Get(TransferIssueCol("BalanceSupplier"));
  b.Currency.Number = kReceiptCurrency;
  b.Creator.Number = first.Get(TransferIssueCol("Creator"));
  b.Entry.emplace();
  for (const db::Row& row : rows) b.Entry->push_back(TransferIssueLine(row));
  return out;
}

Plan PlanTransferIssueBill(db::Engine& engine, logging::Log& log, std::string_view sqlname,
                           std::string_view bill_type, std::string_view table,
                           std::string_view key) {
  Plan p;
  p.key = std::string(key);
  auto rows = ReadDocument(engine, log, kTransferIssueWho, sqlname, key);
  if (!rows.ok()) {
    p.err = rows.error();
    return p;
  }
  TransferIssueBill doc = BuildTransferIssueBill(*rows);
  p.record_id = doc.record_id;
  Request r;
  r.id = {std::string(table), CanonicalKey(key), std::string(bill_type), {doc.bill.Number}};
  r.payload = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});
  r.who = kTransferIssueWho;
  p.requests.push_back(std::move(r));
  // The issue document is marked synchronised as soon as its bill is
  // accepted, in a transaction of its own.
  p.mark_table = std::string(kTransferIssueTable);
  return p;
}

Plan PlanTransferIssue(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                       std::string_view, ReadAhead*) {
  return PlanTransferIssueBill(engine, log, k.sqlname, k.bill_type, k.table, key);
}

}  // namespace synceas
