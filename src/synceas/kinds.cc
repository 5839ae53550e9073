#include "synceas/kinds.h"

#include <array>

#include "base/text.h"
#include "synceas/issue_bill.h"
#include "synceas/material_sync.h"
#include "synceas/receipt_bill.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

// Kind 3 reads the return that ResolveKey picked for the issue form, with
// the issue planner.
constexpr std::array<Kind, 8> kKinds = {{
    {1, "receipt", "syncEASPpartlaid", "006", "bigpartlaid", PlanReceipt},
    {2, "issue", "syncEASPpartuse", "100", "bigpartUse", PlanIssue},
    {3, "return, by its issue form", "syncEASPpartquit", "100", "bigpartquit", PlanIssue},
    {4, "refund", "syncEASPPartRefund", "006", "bigPartRefund", PlanReceipt},
    {kMaterialKind, "spare-part master (material)", kMaterialStatement, "", "parts", PlanMaterial},
    {6, "transfer", "syncEASPpartlaid", "008", "bigparttransfer", PlanReceipt},
    {7, "transfer-issue", "syncEASPpartuse", "009", "bigpartUse", PlanTransferIssue},
    {10, "return, by its own key", "syncEASPpartquit", "100", "bigpartquit", PlanIssue},
}};

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

std::optional<Kind> FindKind(int kind) {
  for (const Kind& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return std::nullopt;
}

std::string_view KnownWriteBackTable(std::string_view table) {
  for (const Kind& k : kKinds) {
    if (base::EqualFoldAscii(k.table, table)) return k.table;
  }
  return {};
}

int KindOfDocument(std::string_view table, std::string_view bill_type) {
  int first = 0;
  for (const Kind& k : kKinds) {
    // Kind 3 reads a return by its issue form; the ledger keys it by its own.
    if (k.kind == 3 || !base::EqualFoldAscii(k.table, table)) continue;
    if (k.bill_type == bill_type) return k.kind;
    if (first == 0) first = k.kind;
  }
  return first;
}

}  // namespace synceas
