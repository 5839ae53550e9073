#include "synceas/preview.h"

#include <fmt/format.h>

#include "synceas/dispatcher.h"
#include "synceas/document_key.h"
#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/receipt_bill.h"
#include "synceas/record_line.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

// The builders' own names, as their log lines show them.
constexpr std::string_view kIssueWho = "BigpartUse";
constexpr std::string_view kReceiptWho = "BigpartLaid";
constexpr std::string_view kMaterialWho = "CheckEASWebServiceParts";

base::Result<Preview> PreviewMaterial(db::Engine& engine, logging::Log& log, const Kind& k,
                                      const std::string& key) {
  auto rows = ReadDocument(engine, log, kMaterialWho, k.sqlname, key);
  if (!rows.ok()) return rows.error();
  const erp::Parts material = BuildMaterial(rows->front());
  Preview p{key, key, {}, {}, {}};
  p.messages.push_back({"", {material.MaterialNumber}, erp::Encode(material), "", 0});
  return p;
}

base::Result<Preview> PreviewIssue(db::Engine& engine, logging::Log& log, const Kind& k,
                                   const std::string& key) {
  auto rows = ReadDocument(engine, log, kIssueWho, k.sqlname, key);
  if (!rows.ok()) return rows.error();
  const IssueBills bills = BuildIssueBills(*rows);
  Preview p{key, bills.record_id, {}, {}, {}};
  if (!bills.receipts.empty()) {
    std::vector<std::string> numbers;
    for (const BillLaid& r : bills.receipts) numbers.push_back(r.Number);
    p.messages.push_back(
        {std::string(kZeroStockReceiptBillType), numbers, erp::Encode(bills.receipts), "", 0});
  }
  p.messages.push_back({std::string(k.bill_type),
                        {bills.issue.Head.BillNumber},
                        erp::Encode(bills.issue),
                        bills.receipts.empty() ? "" : "after the receipts are accepted",
                        0});
  return p;
}

Outgoing TransferIssueRequest(TransferIssueBill doc, std::string_view bill_type) {
  std::string number = doc.bill.Number;
  return {std::string(bill_type),
          {std::move(number)},
          erp::Encode(std::vector<BillLaid>{std::move(doc.bill)}),
          "",
          0};
}

base::Result<Preview> PreviewTransferIssue(db::Engine& engine, logging::Log& log, const Kind& k,
                                           const std::string& key) {
  auto rows = ReadDocument(engine, log, kIssueWho, k.sqlname, key);
  if (!rows.ok()) return rows.error();
  TransferIssueBill doc = BuildTransferIssueBill(*rows);
  Preview p{key, doc.record_id, {}, {}, {}};
  p.messages.push_back(TransferIssueRequest(std::move(doc), k.bill_type));
  return p;
}

base::Result<Preview> PreviewReceipt(db::Engine& engine, logging::Log& log, const Kind& k,
                                     const std::string& key) {
  auto rows = ReadDocument(engine, log, kReceiptWho, k.sqlname, key);
  if (!rows.ok()) return rows.error();
  ReceiptBill doc = BuildReceiptBill(*rows);
  Preview p{key, doc.record_id, {}, {}, {}};
  if (!doc.any_line()) {
    p.notes.emplace_back(
        "every line is zero-stock: nothing is sent, and the document is marked "
        "synchronised");
    return p;
  }
  std::string number = doc.bill.Number;
  p.messages.push_back({std::string(k.bill_type),
                        {std::move(number)},
                        erp::Encode(std::vector<BillLaid>{std::move(doc.bill)}),
                        "",
                        0});
  if (k.bill_type != kTransferBillType) return p;
  p.use_code = doc.use_code;
  // The transfer's issue side follows once the transfer is accepted.
  auto issue_rows = ReadDocument(engine, log, kIssueWho, kTransferIssueStatement, doc.use_code);
  if (!issue_rows.ok()) {
    p.notes.push_back(fmt::format("its issue side {} cannot be built: {}", doc.use_code,
                                  issue_rows.error().text()));
    return p;
  }
  Outgoing issue =
      TransferIssueRequest(BuildTransferIssueBill(*issue_rows), kTransferIssueBillType);
  issue.condition = "after the transfer is accepted";
  p.messages.push_back(std::move(issue));
  return p;
}

// Marks each request the journal says the ERP accepted for its document (a
// transfer's issue side is journalled under the transfer).
void MarkAccepted(Preview& p, const Journal& journal, const Kind& k, const std::string& key) {
  const std::vector<JournalEntry> accepted =
      journal.Of(k.table, key, JournalEntry::State::kAccepted);
  for (Outgoing& o : p.messages) {
    JournalBill bill{std::string(k.table), CanonicalKey(key), o.bill_type, {}};
    for (const std::string& n : o.numbers) {
      if (!bill.numbers.empty()) bill.numbers.push_back(',');
      bill.numbers.append(n);
    }
    for (const JournalEntry& e : accepted) {
      if (e.bill.SameBill(bill)) o.accepted_at = e.sent_at;
    }
  }
}

base::Result<Preview> Build(db::Engine& engine, logging::Log& log, const Kind& k,
                            const std::string& read_key) {
  switch (k.kind) {
    case 5:
      return PreviewMaterial(engine, log, k, read_key);
    case 1:
    case 4:
    case 6:
      return PreviewReceipt(engine, log, k, read_key);
    case 7:
      return PreviewTransferIssue(engine, log, k, read_key);
    default:  // 2, 3 and 10
      return PreviewIssue(engine, log, k, read_key);
  }
}

}  // namespace

base::Result<Preview> BuildPreview(db::Engine& engine, logging::Log& log, int kind,
                                   std::string_view key, const Journal* journal) {
  const std::optional<Kind> k = FindKind(kind);
  if (!k) return base::Error(std::string(kUnknownKind));
  const std::string read_key = ResolveKey(engine, kind, key);
  base::Result<Preview> p = Build(engine, log, *k, read_key);
  if (p.ok() && journal != nullptr) MarkAccepted(*p, *journal, *k, read_key);
  return p;
}

}  // namespace synceas
