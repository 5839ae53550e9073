/*
 * Turns the rows of one issue document into a plan: an issue bill with a line for each row and,
 * when some row is marked zero-stock, receipts split by supplier. PlanIssue reads the rows,
 * BuildIssueBills shapes them, and the receipts' request is put ahead of the issue's. Head fields
 * come from the first row, so the builders need at least one row. A failed read gives a plan with
 * the error and no requests.
 */
#include "synceas/issue_bill.h"

#include <string>

#include "synceas/kinds.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

constexpr std::string_view kWho = "BigpartUse";
// Fixed codes of the zero-stock receipts.
constexpr std::string_view kReceiptBizType = "110";
constexpr std::string_view kReceiptPaymentType = "004";
constexpr std::string_view kReceiptTransactionType = "001";

// Being consteval, the column lookup is done at compile time and costs nothing per row.
consteval std::string_view Col(std::string_view name) { return Listed(kIssueColumns, name); }
consteval std::string_view LineCol(std::string_view name) {
  return Listed(kReceiptLineFromIssueColumns, name);
}

bool IsZeroStock(const db::Row& row) { return row.Get(Col("isZeroStock")) == "1"; }
bool IsStocked(const db::Row& row) { return row.Get(Col("isZeroStock")) == "0"; }

BillUseHead IssueHead(const db::Row& first) {
  BillUseHead h;
  h.BillNumber = first.Get(Col("BillNumber"));
  h.BizDate = first.Get(Col("BizDate"));
  h.BizTypeNumber = first.Get(Col("BizTypeNumber"));
  h.TransactionType = first.Get(Col("TransactionType"));
  h.Department = first.Get(Col("Department"));
  h.SupplyStorageOrg = first.Get(Col("SupplyStorageOrg"));
  h.StorageOrg = first.Get(Col("StorageOrg"));
  h.CostCenter = first.Get(Col("Department"));
  h.Remark = first.Get(Col("Remark"));
  h.Creator = first.Get(Col("Creator"));
  return h;
}

// The line's department and cost centre both come from `department`, which BuildIssueBills takes
// from the first row, not from the line's own row.
BillUseEntrys IssueLine(const db::Row& row, const std::string& department) {
  BillUseEntrys e;
  e.MaterielNumber = row.Get(Col("MaterielNumber"));
  e.Lot = row.Get(Col("Lot"));
  e.Amount = row.Get(Col("Amount"));
  e.MeteredUnit = row.Get(Col("MeteredUnit"));
  e.WareHouse = row.Get(Col("WareHouse"));
  e.Location = row.Get(Col("Location"));
  e.Picker = row.Get(Col("Picker"));
  e.EntryRemark = row.Get(Col("EntryRemark"));
  e.MasterDepartment = department;
  e.EntryCostCenter = department;
  return e;
}

BillLaid ReceiptHead(const db::Row& first, std::string number) {
  BillLaid b;
  b.BizType.Number = kReceiptBizType;
  // Receipts are dated by BizDate1, whereas the issue head uses BizDate.
  b.BizDate = first.Get(Col("BizDate1"));
  b.PaymentType.Number = kReceiptPaymentType;
  b.TransactionType.Number = kReceiptTransactionType;
  b.Number = std::move(number);
  b.StorageOrgUnit.Number = first.Get(Col("SupplyStorageOrg"));
  b.Currency.Number = kReceiptCurrency;
  b.Creator.Number = first.Get(Col("Creator"));
  return b;
}

// Entry stays unset until a first line arrives.
void AddLine(BillLaid& bill, BillEntry line) {
  if (!bill.Entry) bill.Entry.emplace();
  bill.Entry->push_back(std::move(line));
}

}  // namespace

// Amount changes meaning here: the row's Amount column is the quantity and fills Qty, while the
// entry's Amount takes SumPrice. A row with Price 2, Amount 5 and SumPrice 10 gives Qty 5 and
// Amount 10.
BillEntry ReceiptLineFromIssueRow(const db::Row& row) {
  BillEntry e;
  const std::string& price = row.Get(LineCol("Price"));
  const std::string& sum = row.Get(LineCol("SumPrice"));
  e.ActualPrice = price;
  e.ActualTaxPrice = price;
  e.UnitActualCost = sum;
  e.UnitPurchaseCost = price;
  e.TaxPrice = price;
  e.BalanceSupplier.Number = row.Get(LineCol("BalanceSupplier"));
  e.Price = price;
  e.ActualCost = sum;
  e.PurchaseCost = sum;
  e.Amount = sum;
  e.TaxAmount = sum;
  e.ContractNumber = row.Get(LineCol("ContractNumber"));
  e.Warehouse.Number = row.Get(LineCol("WareHouse"));
  e.Unit.Number = row.Get(LineCol("MeteredUnit"));
  e.Material.Number = row.Get(LineCol("MaterielNumber"));
  e.Qty = row.Get(LineCol("Amount"));
  return e;
}

// Starts a new bill whenever the supplier differs from the previous receipt row's. For bill LY
// with suppliers A, A, B, C this gives LY-RK with two lines, then LY-RK-1 and LY-RK-2. Only
// neighbouring rows are compared, so the order A, B, A gives three bills.
std::vector<BillLaid> BuildZeroStockReceipts(const db::RowSet& rows) {
  std::vector<BillLaid> bills;
  const db::Row& first = rows.front();
  const std::string base_number = first.Get(Col("BillNumber")) + "-RK";
  BillLaid current = ReceiptHead(first, base_number);
  int run = 1;
  std::string supplier;  // the supplier of the current run
  for (const db::Row& row : rows) {
    // Stocked rows are skipped before the supplier is looked at, so one between two rows of
    // supplier A does not split their bill.
    if (IsStocked(row)) continue;
    const std::string& row_supplier = row.Get(Col("BalanceSupplier"));
    if (supplier.empty()) supplier = row_supplier;
    if (row_supplier != supplier) {
      // A change of supplier closes the bill and starts the next number.
      bills.push_back(std::move(current));
      current = ReceiptHead(first, base_number + "-" + std::to_string(run));
      ++run;
      supplier = row_supplier;
    }
    current.Supplier.Number = row_supplier;
    AddLine(current, ReceiptLineFromIssueRow(row));
  }
  // No change of supplier closes the last run, so it is added here. With stocked rows only, this
  // would be a bill without lines; BuildIssueBills calls in only after seeing a zero-stock row.
  bills.push_back(std::move(current));
  return bills;
}

IssueBills BuildIssueBills(const db::RowSet& rows) {
  IssueBills out;
  const db::Row& first = rows.front();
  out.record_id = first.Get(Col("id"));
  out.issue.Head = IssueHead(first);
  const std::string& department = first.Get(Col("Department"));
  bool any_zero_stock = false;
  out.issue.Entrys.emplace();
  for (const db::Row& row : rows) {
    // Zero-stock rows go on the issue bill as well as on a receipt.
    out.issue.Entrys->push_back(IssueLine(row, department));
    any_zero_stock = any_zero_stock || IsZeroStock(row);
  }
  if (any_zero_stock) out.receipts = BuildZeroStockReceipts(rows);
  return out;
}

Plan PlanIssue(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
               std::string_view, ReadAhead*) {
  Plan p;
  p.key = std::string(key);
  auto rows = ReadDocument(engine, log, kWho, k.sqlname, key);
  if (!rows.ok()) {
    p.err = rows.error();
    return p;
  }
  IssueBills bills = BuildIssueBills(*rows);
  p.record_id = bills.record_id;
  // The request ids carry the canonical key, so that the ledger sees one document however its key
  // was spelled; p.key keeps the spelling given.
  const std::string doc_key = CanonicalKey(key);
  if (!bills.receipts.empty()) {
    // The zero-stock receipts go in one request, before the issue bill.
    Request r;
    r.id = {std::string(k.table), doc_key, std::string(kZeroStockReceiptBillType), {}};
    for (const BillLaid& b : bills.receipts) r.id.numbers.push_back(b.Number);
    // The numbers and the payload must be taken before the next line moves the receipts away.
    r.payload = erp::Encode(bills.receipts);
    r.laid = std::move(bills.receipts);
    r.who = kWho;
    p.requests.push_back(std::move(r));
  }
  Request issue;
  issue.id = {
      std::string(k.table), doc_key, std::string(k.bill_type), {bills.issue.Head.BillNumber}};
  issue.payload = erp::Encode(bills.issue);
  issue.who = kWho;
  p.requests.push_back(std::move(issue));
  return p;
}

}  // namespace synceas
