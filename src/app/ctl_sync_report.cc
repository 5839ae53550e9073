/*
 * Words the closing sentence for one synchronised document. SyncSentence picks the document's
 * recent bills from the ledger, BillList groups them by type, and Outcome turns the result into
 * words. It has to run after the send, because the bills and the waiting write-back are both read
 * from the ledger.
 */
#include "app/ctl_sync_report.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "synceas/gate.h"

namespace app {

namespace {

// "006 LY-RK, LY-RK-1 and 100 LY": the numbers by bill type, in the order
// the types were first sent.
std::string BillList(const std::vector<const synceas::BillState*>& bills) {
  // Keeps the order in which types first appear, which the map would lose by sorting. Bills 100 A,
  // 006 B, 100 C come out as 100 A, C and 006 B.
  std::vector<std::string> types;
  std::map<std::string, std::vector<std::string>> numbers;
  for (const synceas::BillState* b : bills) {
    if (!numbers.contains(b->bill_type)) types.push_back(b->bill_type);
    numbers[b->bill_type].push_back(b->number);
  }
  std::vector<std::string> groups;
  for (const std::string& t : types) {
    groups.push_back(fmt::format("{} {}", t, fmt::join(numbers[t], ", ")));
  }
  if (groups.size() < 2) return groups.empty() ? "" : groups.front();
  // Safe to take back() only because an empty list has returned above.
  const std::string last = groups.back();
  groups.pop_back();
  return fmt::format("{} and {}", fmt::join(groups, ", "), last);
}

// waiting is tested before the fate, so an outcome kept in the journal reads as accepted whatever
// the fate says. settle is used only for a request in doubt.
std::string Outcome(const synceas::SyncResult& r, bool waiting, const std::string& settle) {
  if (waiting) {
    // Accepted, and the write-back failed: the journal keeps the outcome.
    return "accepted; the outcome could not be written back (" + r.err.text() +
           "): it is kept in the journal and will be written back by the next run or sync";
  }
  switch (r.fate) {
    case synceas::Fate::kAccepted:
      if (r.err.ok()) return "accepted; recorded";
      return "accepted; the outcome could not be written back (" + r.err.text() +
             "): it is kept in the journal and will be written back by the next run or sync";
    case synceas::Fate::kRefused:
      return "refused by the ERP; the reason is in the document's msg";
    case synceas::Fate::kFailed:
      return "not sent: " + r.err.text();
    case synceas::Fate::kInDoubt:
      return "in doubt: the request was sent and no verdict came back; " + settle;
    case synceas::Fate::kHeld:
      return "held: not sent";
  }
  return "";
}

}  // namespace

std::string SyncSentence(const synceas::Kind& kind, std::string_view key,
                         const synceas::Ledger& ledger, const synceas::SyncResult& result,
                         int64_t since) {
  std::vector<const synceas::BillState*> sent;
  for (const synceas::BillState* b : ledger.AllBills()) {
    // The comparison includes since itself, so a bill stamped in the very second the send began
    // still counts. The key is compared as text and must be in the form the ledger stores.
    if (b->table == kind.table && b->key == key && b->at >= since) sent.push_back(b);
  }
  const std::string bills = BillList(sent);
  return fmt::format(
      "{} {} ({}): {}{}", kind.table, key, kind.document,
      bills.empty() ? "" : fmt::format("bill{} {} ", sent.size() == 1 ? "" : "s", bills),
      Outcome(result, ledger.Waiting(kind.table, key) != nullptr,
              synceas::LookupThenResolve(kind.table, key, kind.bill_type)));
}

}  // namespace app
