#include "synceas/gate.h"

#include <fmt/format.h>

#include <ctime>

#include "base/text.h"

namespace synceas {
namespace {

std::string LocalTime(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::string InDoubtText(const BillState& b) {
  return fmt::format("{} is in doubt: {} {} sent it at {} and no verdict came back",
                     DescribeBill(b.bill_type, b.number), b.table, b.key, LocalTime(b.at));
}

}  // namespace

std::string DescribeBill(std::string_view bill_type, std::string_view number) {
  if (bill_type.empty()) return base::Concat({"material ", number});
  return base::Concat({"bill type ", bill_type, " ", number});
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
    for (const BillState* b : ledger.BillsOf(r.table, r.key, BillState::State::kInDoubt)) {
      p.way = Passage::Way::kBlock;
      p.why = InDoubtText(*b);
      return p;
    }
  }
  for (const std::string& n : r.numbers) {
    const BillState* b = ledger.Bill(r.bill_type, n);
    if (b == nullptr || facts.force) {
      p.numbers.push_back(n);
    } else if (b->state == BillState::State::kInDoubt) {
      p.way = Passage::Way::kBlock;
      p.why = InDoubtText(*b);
      p.numbers.clear();
      return p;
    } else {
      p.left_out.push_back(n);
    }
  }
  if (p.numbers.empty() && !r.numbers.empty()) {
    p.way = Passage::Way::kLeaveOut;
    std::string bills;
    for (const std::string& n : p.left_out) {
      const BillState* b = ledger.Bill(r.bill_type, n);
      if (!bills.empty()) bills += ", ";
      bills += fmt::format("{} ({} {})", DescribeBill(r.bill_type, n), b->table, b->key);
    }
    p.why = "accepted by the ERP before: " + bills;
  }
  return p;
}

}  // namespace synceas
