/*
 * Hands planning to the planner function held in the kind, and encodes reduced payloads for
 * retries.
 */
#include "synceas/plan.h"

#include <algorithm>

#include "erp/json.h"
#include "synceas/kinds.h"
#include "synceas/transfer_issue_bill.h"

namespace synceas {

// Walks `laid`, not `numbers`, so the bills keep their original order; a number without a laid
// bill adds nothing, and no match encodes an empty list.
std::string Request::PayloadFor(const std::vector<std::string>& numbers) const {
  std::vector<BillLaid> subset;
  for (const BillLaid& b : laid) {
    if (std::find(numbers.begin(), numbers.end(), b.Number) != numbers.end()) subset.push_back(b);
  }
  return erp::Encode(subset);
}

Plan PlanDocument(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                  std::string_view statue, ReadAhead* ahead) {
  return k.plan(engine, log, k, key, statue, ahead);
}

Plan PlanTransferIssueSide(db::Engine& engine, logging::Log& log, std::string_view use_code) {
  return PlanTransferIssueBill(engine, log, kTransferIssueStatement, kTransferIssueBillType,
                               kTransferIssueTable, use_code);
}

}  // namespace synceas
