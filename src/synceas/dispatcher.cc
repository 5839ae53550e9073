#include "synceas/dispatcher.h"

#include <array>
#include <charconv>
#include <exception>
#include <string>

#include "base/text.h"
#include "synceas/document_key.h"
#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/outcome.h"
#include "synceas/receipt_bill.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

BuildResult Material(const Context& ctx, const Kind& k, std::string_view key,
                     std::string_view statue, ReadAhead* ahead) {
  Sent sent = CheckEASWebServiceParts(ctx, statue, k.sqlname, k.table, key, ahead);
  return {std::string(key), sent.err, sent.delivery};
}

BuildResult Receipt(const Context& ctx, const Kind& k, std::string_view key, std::string_view,
                    ReadAhead*) {
  return BigpartLaid(ctx, key, k.sqlname, k.bill_type, k.table);
}

BuildResult Issue(const Context& ctx, const Kind& k, std::string_view key, std::string_view,
                  ReadAhead*) {
  return BigpartUse(ctx, key, k.sqlname, k.bill_type, k.table);
}

BuildResult TransferIssue(const Context& ctx, const Kind& k, std::string_view key, std::string_view,
                          ReadAhead*) {
  return BigpartUseTransfer(ctx, key, k.sqlname, k.bill_type, {k.table, key});
}

// Kind 3 reads the return that ResolveKey picked for the issue form (see
// Dispatch), with the issue builder.
constexpr std::array<Kind, 8> kKinds = {{
    {1, "receipt", "syncEASPpartlaid", "006", "bigpartlaid", Receipt},
    {2, "issue", "syncEASPpartuse", "100", "bigpartUse", Issue},
    {3, "return, by its issue form", "syncEASPpartquit", "100", "bigpartquit", Issue},
    {4, "refund", "syncEASPPartRefund", "006", "bigPartRefund", Receipt},
    {kMaterialKind, "spare-part master (material)", kMaterialStatement, "", "parts", Material},
    {6, "transfer", "syncEASPpartlaid", "008", "bigparttransfer", Receipt},
    {7, "transfer-issue", "syncEASPpartuse", "009", "bigpartUse", TransferIssue},
    {10, "return, by its own key", "syncEASPpartquit", "100", "bigpartquit", Issue},
}};

SyncResult Dispatch(const Context& ctx, int typeIN, std::string_view billCode,
                    std::string_view statue, ReadAhead* ahead) {
  char kind_text[12];
  auto* const kind_end = std::to_chars(kind_text, kind_text + sizeof kind_text, typeIN).ptr;
  ctx.out.Out(
      {"++++++++++++++++ ", std::string_view(kind_text, kind_end - kind_text), " ", billCode});
  const std::optional<Kind> kind = FindKind(typeIN);
  if (!kind) return {base::Error(std::string(kUnknownKind)), Fate::kFailed};
  const std::string key = ResolveKey(ctx.engine, typeIN, billCode);
  BuildResult built = kind->build(ctx, *kind, key, statue, ahead);
  if (!built.err.ok() && built.err.text().empty()) {
    built.err = base::Error(std::string(kFailureWithoutText));
  }
  return ctx.outcomes.Record(kind->table, key, built);
}

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

std::optional<Kind> FindKind(int kind) {
  for (const Kind& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return std::nullopt;
}

SyncResult EASBillSync(const Context& ctx, int typeIN, std::string_view billCode,
                       std::string_view statue, ReadAhead* ahead) {
  try {
    return Dispatch(ctx, typeIN, billCode, statue, ahead);
  } catch (const std::exception& e) {
    // A library's failure (memory, for one) unwound the record. The
    // write-back transaction, if one was open, was rolled back; the caller
    // learns of the failure instead of a success.
    ctx.log.Error({"EASBillSync recover err :", e.what()});
    return {base::Error(std::string("EASBillSync recover err : ") + e.what()), Fate::kFailed};
  }
}

}  // namespace synceas
