#include "synceas/transfer_issue_bill.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_file.h"
#include "synceas/issue_bill.h"
#include "synceas/pending_write_backs.h"
#include "synceas/write_back.h"

namespace synceas {
namespace {

// The issue builder's statement serves here too, and so do its log texts.
constexpr std::string_view kWho = "BigpartUse";
constexpr std::string_view kCurrency = "BB01";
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
  b.Currency.Number = kCurrency;
  b.Creator.Number = first.Get(Col("Creator"));
  b.Entry.emplace();
  for (const db::Row& row : rows) b.Entry->push_back(TransferIssueLine(row));
  return out;
}

BuildResult BigpartUseTransfer(const Context& ctx, const db::Arg& billCode,
                               std::string_view sqlname, std::string_view billType) {
  auto rows = ReadDocument(ctx.engine, kWho, sqlname, billCode);
  if (!rows.ok()) return {"", rows.error()};
  TransferIssueBill doc = BuildTransferIssueBill(*rows);
  const std::string json = erp::Encode(std::vector<BillLaid>{std::move(doc.bill)});

  auto session = AskBrokerSession(ctx);
  if (!session.ok()) return {doc.record_id, session.error()};
  base::Error err = SendBills(ctx, *session, json, billType);
  if (!err.ok()) return {doc.record_id, err};

  const std::array<db::Arg, 1> args{db::Arg(doc.record_id)};
  WriteBack tx(ctx.engine);
  base::Error update = tx.Exec(kTransferIssueWriteBack, args);
  if (!update.ok()) ctx.out.Out("__error: " + update.text());
  // A failed commit leaves the issue unmarked although the ERP holds it, so
  // it is reported like a failed update; either way the mark is kept for the
  // next run.
  base::Error finish = tx.Finish();
  base::Error result = update.ok() ? finish : update;
  if (!result.ok()) KeepPending(ctx, kTransferIssueTable, doc.record_id);
  return {doc.record_id, result};
}

}  // namespace synceas
