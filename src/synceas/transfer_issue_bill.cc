#include "synceas/transfer_issue_bill.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "synceas/issue_bill.h"
#include "synceas/outcome.h"

namespace synceas {
namespace {

// The issue builder's statement serves here too, and so do its log texts.
constexpr std::string_view kWho = "BigpartUse";
constexpr std::string_view kStoreType = "G";
constexpr std::string_view kStoreStatus = "1";

consteval std::string_view Col(std::string_view name) {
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
  out.record_id = first.Get(Col("id"));
  BillLaid& b = out.bill;
  b.BizType.Number = first.Get(Col("BizTypeNumber"));
  b.BizDate = first.Get(Col("BizDate1"));
  b.Description = first.Get(Col("Description"));
  b.PaymentType.Number = first.Get(Col("PaymentType"));
  b.TransactionType.Number = first.Get(Col("TransactionType"));
  b.Number = first.Get(Col("BillNumber"));
  b.StorageOrgUnit.Number = first.Get(Col("SupplyStorageOrg"));
  b.Supplier.Number = first.Get(Col("BalanceSupplier"));
  b.Currency.Number = kReceiptCurrency;
  b.Creator.Number = first.Get(Col("Creator"));
  b.Entry.emplace();
  for (const db::Row& row : rows) b.Entry->push_back(TransferIssueLine(row));
  return out;
}

BuildResult BigpartUseTransfer(const Context& ctx, std::string_view billCode,
                               std::string_view sqlname, std::string_view billType,
                               JournalDocument under) {
  auto rows = ReadDocument(ctx.engine, ctx.log, kWho, sqlname, billCode);
  if (!rows.ok()) return {"", rows.error()};
  TransferIssueBill doc = BuildTransferIssueBill(*rows);
  const JournalBill bill = BillOf(under.table, under.key, billType, {doc.bill.Number});
  const std::string json = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});

  auto session = AskBrokerSession(ctx);
  if (!session.ok()) return {doc.record_id, session.error()};
  Sent sent = SendBills(ctx, *session, json, bill);
  if (!sent.err.ok()) return {doc.record_id, sent.err, sent.delivery};
  base::Error marked = ctx.outcomes.MarkAccepted(kTransferIssueTable, doc.record_id, billCode);
  // A mark that failed is the database's failure, not the ERP's refusal.
  return {doc.record_id, marked, marked.ok() ? sent.delivery : erp::Delivery::kNotSent};
}

void SendTransferIssueSide(const Context& ctx, std::string_view use_code,
                           JournalDocument transfer) {
  const char* held = nullptr;
  if (ctx.outcomes.Pending(kTransferIssueTable, use_code)) {
    held = "has a pending write-back";
  } else if (!ctx.outcomes.InDoubt(kTransferIssueTable, use_code).empty()) {
    held = "is in doubt";
  }
  if (held != nullptr) {
    const std::string text = base::Concat({"left out, the issue side ", kTransferIssueTable, " ",
                                           use_code, " ", held});
    ctx.out.Out(text);
    ctx.log.Error({text});
    return;
  }
  // It logs and writes back its own outcome.
  const BuildResult r = BigpartUseTransfer(ctx, use_code, kTransferIssueStatement,
                                           kTransferIssueBillType, transfer);
  if (r.delivery == erp::Delivery::kInDoubt || r.delivery == erp::Delivery::kNoVerdict) {
    // The transfer is recorded on its own bill's verdict, which settles its
    // journal lines: the issue side stays in doubt as its issue document.
    ctx.outcomes.CarryInDoubt(transfer.table, transfer.key, kTransferIssueBillType,
                              kTransferIssueTable, use_code);
  }
}

}  // namespace synceas
