#include "synceas/receipt_bill.h"

#include <vector>

#include "synceas/kinds.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

constexpr std::string_view kWho = "BigpartLaid";

consteval std::string_view Col(std::string_view name) { return Listed(kReceiptColumns, name); }

BillLaid ReceiptHead(const db::Row& first) {
  BillLaid b;
  b.BizType.Number = first.Get(Col("BizType"));
  b.BizDate = first.Get(Col("BizDate"));
  b.Description = first.Get(Col("Description"));
  b.PaymentType.Number = first.Get(Col("PaymentType"));
  b.TransactionType.Number = first.Get(Col("TransactionType"));
  b.Number = first.Get(Col("BillNumber"));
  b.StorageOrgUnit.Number = first.Get(Col("StorageOrgUnit"));
  b.Currency.Number = first.Get(Col("Currency"));
  b.Creator.Number = first.Get(Col("Creator"));
  return b;
}

BillEntry ReceiptLine(const db::Row& row) {
  BillEntry e;
  e.ActualPrice = row.Get(Col("ActualPrice"));
  e.ActualTaxPrice = row.Get(Col("ActualTaxPrice"));
  e.UnitActualCost = row.Get(Col("UnitActualCost"));
  e.UnitPurchaseCost = row.Get(Col("UnitPurchaseCost"));
  e.TaxPrice = row.Get(Col("TaxPrice"));
  e.BalanceSupplier.Number = row.Get(Col("BalanceSupplier"));
  e.Price = row.Get(Col("Price"));
  e.ActualCost = row.Get(Col("ActualCost"));
  e.PurchaseCost = row.Get(Col("PurchaseCost"));
  e.Amount = row.Get(Col("Amount"));
  e.TaxAmount = row.Get(Col("TaxAmount"));
  e.ContractNumber = row.Get(Col("ContractNumber"));
  e.Warehouse.Number = row.Get(Col("Warehouse"));
  e.Unit.Number = row.Get(Col("Unit"));
  e.Material.Number = row.Get(Col("Material"));
  e.Qty = row.Get(Col("Qty"));
  return e;
}

}  // namespace

ReceiptBill BuildReceiptBill(const db::RowSet& rows) {
  ReceiptBill out;
  const db::Row& first = rows.front();
  out.record_id = first.Get(Col("id"));
  out.use_code = first.Get(Listed(kTransferColumns, "useCode"));
  out.bill = ReceiptHead(first);
  for (const db::Row& row : rows) {
    if (row.Get(Col("isZeroStock")) == "1") continue;  // issued from zero stock: not received here
    out.bill.Supplier.Number = row.Get(Col("BalanceSupplier"));
    if (!out.bill.Entry) out.bill.Entry.emplace();
    out.bill.Entry->push_back(ReceiptLine(row));
  }
  return out;
}

Plan PlanReceipt(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                 std::string_view, ReadAhead*) {
  Plan p;
  p.key = std::string(key);
  auto rows = ReadDocument(engine, log, kWho, k.sqlname, key);
  if (!rows.ok()) {
    p.err = rows.error();
    return p;
  }
  ReceiptBill doc = BuildReceiptBill(*rows);
  p.record_id = doc.record_id;
  if (!doc.any_line()) {
    p.nothing_to_send =
        "every line is zero-stock: nothing is sent, and the document is marked synchronised";
    return p;
  }
  Request r;
  r.id = {std::string(k.table), CanonicalKey(key), std::string(k.bill_type), {doc.bill.Number}};
  r.payload = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});
  r.who = kWho;
  p.requests.push_back(std::move(r));
  // A transfer's issue side follows once the transfer is accepted.
  if (k.bill_type == kTransferBillType) p.issue_side = doc.use_code;
  return p;
}

}  // namespace synceas
