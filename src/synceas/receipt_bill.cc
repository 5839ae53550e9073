#include "synceas/receipt_bill.h"

#include <vector>

#include "synceas/transfer_issue_bill.h"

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

BuildResult BigpartLaid(const Context& ctx, std::string_view billCode, std::string_view sqlname,
                        std::string_view billtype, std::string_view table) {
  auto rows = ReadDocument(ctx.engine, ctx.log, kWho, sqlname, billCode);
  if (!rows.ok()) return {"", rows.error()};
  ReceiptBill doc = BuildReceiptBill(*rows);
  if (!doc.any_line()) return {doc.record_id, {}};

  const JournalBill bill = BillOf(table, billCode, billtype, {doc.bill.Number});
  const std::string json = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});
  auto session = AskBrokerSession(ctx);
  if (!session.ok()) return {doc.record_id, session.error()};
  Sent sent = SendBills(ctx, *session, json, bill);
  if (!sent.err.ok()) return {doc.record_id, sent.err, sent.delivery};

  if (billtype == kTransferBillType) {
    SendTransferIssueSide(ctx, doc.use_code, {table, billCode});
  }
  return {doc.record_id, {}, sent.delivery};
}

}  // namespace synceas
