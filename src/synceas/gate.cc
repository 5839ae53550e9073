/*
 * Judges a request against the ledger and returns what to do with it, the numbers to send or leave
 * out, and the words for the operator. Judge runs its checks in a fixed order and the first one
 * that settles the matter returns, so their order decides which reason wins. The text helpers
 * share GroupBills, which needs sorted input, so Judge sorts the bills it collects itself before
 * having them described. The ledger is only read here.
 */
#include "synceas/gate.h"

#include <fmt/format.h>

#include <ctime>

#include "base/text.h"
#include "synceas/kinds.h"

namespace synceas {
std::string LocalTime(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // A time that does not fit std::tm comes back as bare seconds instead of a date.
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// Only neighbours are compared, so unsorted input would split one document over several groups.
// Each group borrows its first bill and must not outlive it.
std::vector<BillGroup> GroupBills(const std::vector<const BillState*>& bills) {
  std::vector<BillGroup> out;
  std::size_t i = 0;
  while (i < bills.size()) {
    std::size_t j = i + 1;
    while (j < bills.size() && bills[j]->table == bills[i]->table &&
           bills[j]->key == bills[i]->key && bills[j]->bill_type == bills[i]->bill_type) {
      ++j;
    }
    BillGroup g{bills[i], {}};
    for (std::size_t k = i; k < j; ++k) {
      if (!g.numbers.empty()) g.numbers.push_back(',');
      g.numbers += bills[k]->number;
    }
    out.push_back(std::move(g));
    i = j;
  }
  return out;
}

std::string DescribeBills(const std::vector<const BillState*>& bills) {
  std::string out;
  for (const BillGroup& g : GroupBills(bills)) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {} (bill type {}: {})", g.first->table, g.first->key, g.first->bill_type,
                       g.numbers);
  }
  return out;
}

std::string InDoubtText(const std::vector<const BillState*>& bills) {
  std::string out;
  for (const BillGroup& g : GroupBills(bills)) {
    if (!out.empty()) out += "; ";
    out += fmt::format("bill type {} ({}) was sent at {} by {} {} and no verdict came back",
                       g.first->bill_type, g.numbers, LocalTime(g.first->at), g.first->table,
                       g.first->key);
  }
  return out;
}

std::string DescribeBill(std::string_view bill_type, std::string_view number) {
  if (bill_type.empty()) return base::Concat({"material ", number});
  return base::Concat({"bill type ", bill_type, " ", number});
}

std::string LookupThenResolve(std::string_view table, std::string_view key,
                              std::string_view bill_type) {
  // KindOfDocument gives 0 when no kind fits; the word KIND then stays in the command as a
  // placeholder.
  const int kind = KindOfDocument(table, bill_type);
  const std::string k = kind != 0 ? std::to_string(kind) : std::string("KIND");
  const std::string_view doc = key.empty() ? std::string_view("KEY") : key;
  return fmt::format("easyncctl lookup {0} {1}, then easyncctl resolve {0} {1} held or absent", k,
                     doc);
}

Passage Judge(const Ledger& ledger, const LedgerRequest& r, const GateFacts& facts) {
  Passage p;
  if (const WaitingWrite* w = ledger.Waiting(r.table, r.key)) {
    p.way = Passage::Way::kHold;
    p.why = fmt::format("{} {} was accepted by the ERP and its write-back waits in {}", w->table,
                        w->key, ledger.path());
    return p;
  }
  if (!facts.force) {
    if (const auto damaged = ledger.DamagedFor(r.table, r.key); !damaged.empty()) {
      p.way = r.material() ? Passage::Way::kHold : Passage::Way::kBlock;
      p.why = fmt::format("damaged line {} of {} may name {} {}", damaged.front()->number,
                          damaged.front()->file, r.table, r.key);
      return p;
    }
  }
  // Materials leave here, so the synchronised and in-doubt checks below apply to bills only.
  if (r.material()) {
    p.numbers = r.numbers;
    return p;
  }
  if (facts.synchronised && !facts.force) {
    p.way = Passage::Way::kLeaveOut;
    p.why = fmt::format("{} {} is marked synchronised already", r.table, r.key);
    return p;
  }
  if (!facts.force) {
    const auto doubt = ledger.BillsOf(r.table, r.key, BillState::State::kInDoubt);
    if (!doubt.empty()) {
      p.way = Passage::Way::kBlock;
      p.why = InDoubtText(doubt);
      return p;
    }
  }
  std::vector<const BillState*> in_doubt;
  std::vector<const BillState*> accepted;
  for (const std::string& n : r.numbers) {
    const BillState* b = ledger.Bill(r.bill_type, n);
    // Numbers unknown to the ledger go out, as does every number under force; a known one is in
    // doubt or else counts as accepted.
    if (b == nullptr || facts.force) {
      p.numbers.push_back(n);
    } else if (b->state == BillState::State::kInDoubt) {
      in_doubt.push_back(b);
    } else {
      p.left_out.push_back(n);
      accepted.push_back(b);
    }
  }
  if (!in_doubt.empty()) {
    SortBills(in_doubt);
    p.way = Passage::Way::kBlock;
    p.why = InDoubtText(in_doubt);
    // Numbers met before the doubtful one are already listed: with RK-50 new and RK-40 in doubt,
    // RK-50 must be dropped too.
    p.numbers.clear();
    return p;
  }
  if (!accepted.empty()) {
    SortBills(accepted);
    p.accepted = "accepted by the ERP before: " + DescribeBills(accepted);
  }
  // A request that came without numbers is a document not yet read and stays kSend; only one whose
  // numbers were all left out ends here.
  if (p.numbers.empty() && !r.numbers.empty()) {
    p.way = Passage::Way::kLeaveOut;
    p.why = p.accepted;
  }
  return p;
}

}  // namespace synceas
