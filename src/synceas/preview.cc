/*
 * Plans one document the way a send would and turns each planned request into a message with the
 * gate's present verdict, sending none of them. BuildPreview resolves the key, plans the document
 * and describes its requests; when the plan names an issue side, that is planned and described
 * after them. A failure of the first plan fails the whole preview, while a failure of the issue
 * side only adds a note.
 */
#include "synceas/preview.h"

#include <fmt/format.h>

#include "erp/json.h"
#include "synceas/dispatcher.h"
#include "synceas/document_key.h"
#include "synceas/gate.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {
namespace {

// Without a ledger the gate text stays empty, which reads the same as a request that would go out
// whole.
Outgoing Describe(const Request& r, const Ledger* ledger) {
  Outgoing o{r.id.bill_type, r.id.numbers, r.is_material() ? erp::Encode(r.material) : r.payload,
             "", ""};
  if (ledger == nullptr) return o;
  const Passage p = Judge(*ledger, r.id, {});
  switch (p.way) {
    case Passage::Way::kSend:
      // A request can go out in part: with A left out and B remaining, the text names only B.
      if (!p.left_out.empty()) {
        o.gate = fmt::format("only {}: the others were accepted by the ERP before",
                             fmt::join(p.numbers, ", "));
      }
      break;
    case Passage::Way::kLeaveOut:
      o.gate = "left out: " + p.why;
      break;
    case Passage::Way::kBlock:
    case Passage::Way::kHold:
      o.gate = "not sent: " + p.why;
      break;
  }
  return o;
}

}  // namespace

base::Result<Preview> BuildPreview(db::Engine& engine, logging::Log& log, int kind,
                                   std::string_view key, const Ledger* ledger) {
  const std::optional<Kind> k = FindKind(kind);
  if (!k) return base::Error(std::string(kUnknownKind));
  const std::string read_key = ResolveKey(engine, kind, key);
  const Plan plan = PlanDocument(engine, log, *k, read_key, "1");
  if (!plan.err.ok()) return plan.err;
  Preview p{read_key, plan.record_id, {}, {}, {}};
  if (!plan.nothing_to_send.empty()) p.notes.push_back(plan.nothing_to_send);
  for (std::size_t i = 0; i < plan.requests.size(); ++i) {
    Outgoing o = Describe(plan.requests[i], ledger);
    if (i > 0) o.condition = "after the receipts are accepted";
    p.messages.push_back(std::move(o));
  }
  if (!plan.issue_side) return p;
  // Set before the issue side is planned, so the key is shown even when that plan fails.
  p.use_code = *plan.issue_side;
  // The transfer's issue side follows once the transfer is accepted.
  const Plan side = PlanTransferIssueSide(engine, log, *plan.issue_side);
  if (!side.err.ok()) {
    p.notes.push_back(
        fmt::format("its issue side {} cannot be built: {}", *plan.issue_side, side.err.text()));
    return p;
  }
  for (const Request& r : side.requests) {
    Outgoing o = Describe(r, ledger);
    o.condition = "after the transfer is accepted";
    p.messages.push_back(std::move(o));
  }
  return p;
}

}  // namespace synceas
