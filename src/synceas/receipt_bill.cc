#include "synceas/receipt_bill.h"

#include <vector>

#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

constexpr std::string_view kWho = "BigpartLaid";

BillLaid ReceiptHead(const db::Row& first) {
  BillLaid b;
  b.BizType.Number = first.Get("BizType");
  b.BizDate = first.Get("BizDate");
  b.Description = first.Get("Description");
  b.PaymentType.Number = first.Get("PaymentType");
  b.TransactionType.Number = first.Get("TransactionType");
  b.Number = first.Get("BillNumber");
  b.StorageOrgUnit.Number = first.Get("StorageOrgUnit");
  b.Currency.Number = first.Get("Currency");
  b.Creator.Number = first.Get("Creator");
  return b;
}

BillEntry ReceiptLine(const db::Row& row) {
  BillEntry e;
  e.ActualPrice = row.Get("ActualPrice");
  e.ActualTaxPrice = row.Get("ActualTaxPrice");
  e.UnitActualCost = row.Get("UnitActualCost");
  e.UnitPurchaseCost = row.Get("UnitPurchaseCost");
  e.TaxPrice = row.Get("TaxPrice");
  e.BalanceSupplier.Number = row.Get("BalanceSupplier");
  e.Price = row.Get("Price");
  e.ActualCost = row.Get("ActualCost");
  e.PurchaseCost = row.Get("PurchaseCost");
  e.Amount = row.Get("Amount");
  e.TaxAmount = row.Get("TaxAmount");
  e.ContractNumber = row.Get("ContractNumber");
  e.Warehouse.Number = row.Get("Warehouse");
  e.Unit.Number = row.Get("Unit");
  e.Material.Number = row.Get("Material");
  e.Qty = row.Get("Qty");
  return e;
}

}  // namespace

ReceiptBill BuildReceiptBill(const db::RowSet& rows) {
  ReceiptBill out;
  const db::Row& first = rows.front();
  out.record_id = first.Get("id");
  out.use_code = first.Get("useCode");
  out.bill = ReceiptHead(first);
  for (const db::Row& row : rows) {
    if (row.Get("isZeroStock") == "1") continue;  // issued from zero stock: not received here
    out.bill.Supplier.Number = row.Get("BalanceSupplier");
    if (!out.bill.Entry) out.bill.Entry.emplace();
    out.bill.Entry->push_back(ReceiptLine(row));
  }
  return out;
}

BuildResult BigpartLaid(const Context& ctx, const db::Arg& billCode, std::string_view sqlname,
                        std::string_view billtype) {
  auto rows = ReadDocument(ctx, kWho, sqlname, billCode);
  if (!rows.ok()) return {"", rows.error()};
  ReceiptBill doc = BuildReceiptBill(*rows);
  if (!doc.any_line()) return {doc.record_id, {}};

  const std::string json = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});
  auto session = AskBrokerSession(ctx);
  if (!session.ok()) return {doc.record_id, session.error()};
  base::Error err = SendBills(ctx, *session, json, billtype);
  if (!err.ok()) return {doc.record_id, err};

  if (billtype == kTransferBillType) {
    // The transfer's issue side; it logs and writes back its own outcome.
    (void)BigpartUseTransfer(ctx, db::Arg(doc.use_code), kTransferIssueStatement,
                             kTransferIssueBillType);
  }
  return {doc.record_id, {}};
}

}  // namespace synceas
