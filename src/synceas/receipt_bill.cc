/*
 * Turns the rows of a receipt-style document into one bill and wraps it as a plan holding at most
 * one request. The head comes from the first row, the lines from the rows not marked zero-stock,
 * and the bill's supplier from the last of those lines. PlanReceipt reads the rows, builds the
 * bill, encodes it and, for a transfer, names the issue document that has to follow.
 */
#include "synceas/receipt_bill.h"

#include <vector>

#include "synceas/kinds.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

constexpr std::string_view kReceiptWho = "BigpartLaid";

// Being consteval, the lookup in the column list is done while compiling and costs nothing per
// row.
consteval std::string_view ReceiptCol(std::string_view name) {
  return Listed(kReceiptColumns, name);
}

// Leaves the supplier unset: BuildReceiptBill fills it from the lines.
BillLaid ReceiptHead(const db::Row& first) {
  BillLaid b;
  b.BizType.Number = first.Get(ReceiptCol("BizType"));
  b.BizDate = first.Get(ReceiptCol("BizDate"));
  b.Description = first.Get(ReceiptCol("Description"));
  b.PaymentType.Number = first.Get(ReceiptCol("PaymentType"));
  b.TransactionType.Number = first.Get(ReceiptCol("TransactionType"));
  b.Number = first.Get(ReceiptCol("BillNumber"));
  b.StorageOrgUnit.Number = first.Get(ReceiptCol("StorageOrgUnit"));
  b.Currency.Number = first.Get(ReceiptCol("Currency"));
  b.Creator.Number = first.Get(ReceiptCol("Creator"));
  return b;
}

BillEntry ReceiptLine(const db::Row& row) {
  BillEntry e;
  e.ActualPrice = row.Get(ReceiptCol("ActualPrice"));
  e.ActualTaxPrice = row.Get(ReceiptCol("ActualTaxPrice"));
  e.UnitActualCost = row.Get(ReceiptCol("UnitActualCost"));
  e.UnitPurchaseCost = row.Get(ReceiptCol("UnitPurchaseCost"));
  e.TaxPrice = row.Get(ReceiptCol("TaxPrice"));
  e.BalanceSupplier.Number = row.Get(ReceiptCol("BalanceSupplier"));
  e.Price = row.Get(ReceiptCol("Price"));
  e.ActualCost = row.Get(ReceiptCol("ActualCost"));
  e.PurchaseCost = row.Get(ReceiptCol("PurchaseCost"));
  e.Amount = row.Get(ReceiptCol("Amount"));
  e.TaxAmount = row.Get(ReceiptCol("TaxAmount"));
  e.ContractNumber = row.Get(ReceiptCol("ContractNumber"));
  e.Warehouse.Number = row.Get(ReceiptCol("Warehouse"));
  e.Unit.Number = row.Get(ReceiptCol("Unit"));
  e.Material.Number = row.Get(ReceiptCol("Material"));
  e.Qty = row.Get(ReceiptCol("Qty"));
  return e;
}

}  // namespace

ReceiptBill BuildReceiptBill(const db::RowSet& rows) {
  ReceiptBill out;
  const db::Row& first = rows.front();
  out.record_id = first.Get(ReceiptCol("id"));
  out.use_code = first.Get(Listed(kTransferColumns, "useCode"));
  // The head is taken from the first row even when that row is zero-stock and gives no line.
  out.bill = ReceiptHead(first);
  for (const db::Row& row : rows) {
    if (row.Get(ReceiptCol("isZeroStock")) == "1")
      continue;  // issued from zero stock: not received here
    // Each line kept overwrites the supplier, so kept lines with B and then C leave C on the bill.
    out.bill.Supplier.Number = row.Get(ReceiptCol("BalanceSupplier"));
    // Created only at the first line kept: a document with nothing but zero-stock rows has no
    // Entry, and any_line() is false.
    if (!out.bill.Entry) out.bill.Entry.emplace();
    out.bill.Entry->push_back(ReceiptLine(row));
  }
  return out;
}

Plan PlanReceipt(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                 std::string_view, ReadAhead*) {
  Plan p;
  p.key = std::string(key);
  auto rows = ReadDocument(engine, log, kReceiptWho, k.sqlname, key);
  if (!rows.ok()) {
    p.err = rows.error();
    return p;
  }
  ReceiptBill doc = BuildReceiptBill(*rows);
  // Set before the early return below, so a plan with nothing to send still names its record. That
  // return also precedes issue_side, so a transfer of zero-stock rows alone starts no issue side.
  p.record_id = doc.record_id;
  if (!doc.any_line()) {
    p.nothing_to_send =
        "every line is zero-stock: nothing is sent, and the document is marked synchronised";
    return p;
  }
  Request r;
  // The bill number must be copied into the id before the next statement moves the bill away;
  // use_code lies outside the bill and stays readable after the move.
  r.id = {std::string(k.table), CanonicalKey(key), std::string(k.bill_type), {doc.bill.Number}};
  r.payload = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});
  r.who = kReceiptWho;
  p.requests.push_back(std::move(r));
  // A transfer's issue side follows once the transfer is accepted.
  if (k.bill_type == kTransferBillType) p.issue_side = doc.use_code;
  return p;
}

}  // namespace synceas
