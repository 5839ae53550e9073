/*
 * Settles what is in doubt for one document on the operator's word. RunResolve plans the document,
 * InDoubt gathers the bills, material and damaged lines the finding covers, and the ledger takes
 * the finding before any outcome is recorded. WhatIsLeft judges the plan only after that, because
 * judged earlier the settled bills would still show as in doubt. A held finding goes on to
 * RecordHeld, which for a bill document writes back only when nothing is left to send; an absent
 * one just names what is left.
 */
#include "app/ctl_resolve.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/exit_status.h"
#include "synceas/dispatcher.h"
#include "synceas/document_key.h"
#include "synceas/gate.h"
#include "synceas/kinds.h"
#include "synceas/outcome.h"
#include "synceas/plan.h"
#include "synceas/record_line.h"
#include "synceas/sender.h"
#include "synceas/transfer_issue_bill.h"

namespace app {
namespace {

using synceas::BillState;
using synceas::LedgerRequest;

constexpr std::string_view kHeld = "held";
constexpr std::string_view kAbsent = "absent";

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One thing the finding settles.
struct Item {
  // numbers must hold at least one entry: HasBill and RunResolve take its front() unchecked.
  LedgerRequest request;  // one bill (or the material), under the document that sent it
  std::string known;      // what the journal knew of it, for the operator
};

// What is in doubt for the document, as the finding may settle it.
struct Scope {
  std::vector<Item> items;
  std::vector<const synceas::DamagedLine*> damaged;
  bool empty() const { return items.empty() && damaged.empty(); }
};

// Compares bill type and number but not the document, so a bill already taken from the ledger is
// not listed again when the plan names it too.
bool HasBill(const Scope& s, std::string_view bill_type, std::string_view number) {
  return std::any_of(s.items.begin(), s.items.end(), [&](const Item& i) {
    return i.request.bill_type == bill_type && i.request.numbers.front() == number;
  });
}

// Gathers in three steps: the ledger's in-doubt bills of this document, its material, then the
// bills its plan names. The plan comes last so that HasBill can drop what the first step found.
// When only is set, say to LY001, each step passes over other numbers.
Scope InDoubt(const synceas::Ledger& ledger, const synceas::Plan& plan, std::string_view table,
              const std::string& key, const std::optional<std::string>& only) {
  Scope s;
  const auto wanted = [&](std::string_view number) { return !only || *only == number; };
  for (const BillState* b : ledger.BillsOf(table, key, BillState::State::kInDoubt)) {
    if (!wanted(b->number)) continue;
    s.items.push_back({{b->table, b->key, b->bill_type, {b->number}},
                       "in doubt since " + synceas::LocalTime(b->at)});
  }
  if (const synceas::MaterialState* m = ledger.Material(table, key); m && wanted(m->number)) {
    s.items.push_back(
        {{m->table, m->key, "", {m->number}}, "in doubt since " + synceas::LocalTime(m->sent_at)});
  }
  const std::vector<const synceas::DamagedLine*> damaged = ledger.DamagedFor(table, key);
  // When planning failed, the scope is just what the ledger itself holds under this document; its
  // own bills and damaged lines can still be settled.
  if (plan.err.ok()) {
    for (const synceas::Request& r : plan.requests) {
      if (r.is_material()) continue;
      for (const std::string& n : r.id.numbers) {
        if (!wanted(n) || HasBill(s, r.id.bill_type, n)) continue;
        const BillState* b = ledger.Bill(r.id.bill_type, n);
        // A bill that the ledger knows in some other state matches neither branch and stays out of
        // the finding. Without a damaged line, a bill with no entry stays out as well: it was
        // simply not sent as far as the journal tells.
        if (b != nullptr && b->state == BillState::State::kInDoubt) {
          // Sent by another document: it stops this one all the same.
          s.items.push_back({{b->table, b->key, b->bill_type, {b->number}},
                             fmt::format("in doubt since {}, sent by {} {}",
                                         synceas::LocalTime(b->at), b->table, b->key)});
        } else if (b == nullptr && !damaged.empty()) {
          // A damaged line may have been its entry.
          s.items.push_back({{std::string(table), key, r.id.bill_type, {n}},
                             "not in the journal, which has a damaged line that may name it"});
        }
      }
    }
  }
  // A finding narrowed to one number leaves the damaged lines in place. They were still consulted
  // above, so an unknown bill of that number can be settled while the line itself stays.
  if (!only) s.damaged = damaged;
  return s;
}

// What sync would still send of the plan, and what stops it.
struct Left {
  std::vector<std::string> send;     // "bill type 100 LY001"
  std::vector<std::string> blocked;  // why a request is not sent
};

// Asks the gate about each request without passing force. Sendable numbers go to send and the
// reason for a block or hold goes to blocked, or nowhere when blocking is false. A request left
// out adds nothing, so a plan whose requests are all left out leaves both lists empty, which
// RecordHeld takes as nothing left to do.
void JudgeRequests(const synceas::Ledger& ledger, const synceas::Plan& plan, Left& left,
                   bool blocking) {
  for (const synceas::Request& r : plan.requests) {
    const synceas::Passage p = synceas::Judge(ledger, r.id, {});
    switch (p.way) {
      case synceas::Passage::Way::kSend:
        for (const std::string& n : p.numbers) {
          left.send.push_back(synceas::DescribeBill(r.id.bill_type, n));
        }
        break;
      case synceas::Passage::Way::kBlock:
      case synceas::Passage::Way::kHold:
        if (blocking) left.blocked.push_back(p.why);
        break;
      case synceas::Passage::Way::kLeaveOut:
        break;
    }
  }
}

// The plan must have been built without error; both callers check that first. The ledger is
// reached through ctx.outcomes, so it shows the finding only if RunResolve recorded it in that
// same ledger.
Left WhatIsLeft(const synceas::Context& ctx, const synceas::Plan& plan) {
  Left left;
  const synceas::Ledger& ledger = ctx.outcomes.ledger();
  JudgeRequests(ledger, plan, left, true);
  if (!plan.issue_side) return left;
  // A transfer's issue side goes once the transfer is accepted, unless its
  // issue document is marked synchronised already; held, it does not stop
  // the transfer's own outcome (as in sync).
  base::Result<bool> synchronised =
      synceas::IsSynchronised(ctx.engine, synceas::kTransferIssueTable, *plan.issue_side);
  // A failed lookup does not count as synchronised: the issue side is then planned and judged like
  // an unmarked one.
  if (synchronised.ok() && *synchronised) return left;
  const synceas::Plan side = synceas::PlanTransferIssueSide(ctx.engine, ctx.log, *plan.issue_side);
  if (side.err.ok()) JudgeRequests(ledger, side, left, false);
  return left;
}

std::string Joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

// The outcome of a held document: what is left, or its write-back.
int RecordHeld(const synceas::Context& ctx, const synceas::Kind& k, const std::string& key,
               const synceas::Plan& plan) {
  base::Sink& out = ctx.out;
  synceas::SyncResult result;
  if (k.bill_type.empty()) {
    // A material is one request: held, its outcome is the accepted one.
    result = ctx.outcomes.Record(
        k.table, key, {plan.err.ok() ? plan.record_id : key, {}, erp::Delivery::kVerdict});
  } else {
    // Without a plan there is no telling which bills remain, so no outcome is written. The status
    // is still kExitOk because the finding itself is in the journal by now.
    if (!plan.err.ok()) {
      out.Out(fmt::format("{} {} cannot be read ({}): the next sync records its outcome", k.table,
                          key, plan.err.text()));
      return base::kExitOk;
    }
    const Left left = WhatIsLeft(ctx, plan);
    if (!left.blocked.empty()) {
      out.Out(fmt::format("{} {} is not recorded: {}", k.table, key, Joined(left.blocked, "; ")));
    }
    if (!left.send.empty()) out.Out("left for the next sync: " + Joined(left.send, ", "));
    // Anything unsent or blocked ends the command here, with success. Going on would record the
    // whole document as accepted while some of its bills are still outstanding.
    if (!left.send.empty() || !left.blocked.empty()) return base::kExitOk;
    // Nothing is left to send: the sender's own path, which sends nothing
    // now, marks what an acceptance marks; then the write-back.
    const synceas::BuildResult built = synceas::SendPlan(ctx, plan);
    result = ctx.outcomes.Record(k.table, key, built);
  }
  // Tested before the result's own error, since a broken outcome store has its own exit status and
  // would otherwise be reported as a plain failure.
  if (ctx.outcomes.broken()) {
    out.Err(ctx.outcomes.broken_reason().text() + "; nothing more is sent");
    return base::kExitOutcomeNotKept;
  }
  if (!result.err.ok()) {
    out.Err(result.err.text());
    return base::kExitFailed;
  }
  out.Out(fmt::format("{} {} is recorded as accepted by the ERP (issync = 1)", k.table, key));
  return base::kExitOk;
}

}  // namespace

// ledger has to be the one that ctx.outcomes reads: the finding is written through the former and
// what is left is judged through the latter.
int RunResolve(const ResolveCommand& cmd, const synceas::Context& ctx, synceas::Ledger& ledger,
               std::string_view user) {
  const std::optional<synceas::Kind> k = synceas::FindKind(cmd.kind);
  if (!k) {
    ctx.out.Err(std::string(synceas::kUnknownKind));
    return base::kExitFailed;
  }
  // The ledger keeps documents under their canonical key, so a search with the key as typed could
  // miss entries. The same string serves for the plan, the finding and the write-back.
  const std::string key = synceas::CanonicalKey(synceas::ResolveKey(ctx.engine, cmd.kind, cmd.key));
  // The document as sync reads it: the bills its plan names.
  const synceas::Plan plan = synceas::PlanDocument(ctx.engine, ctx.log, *k, key, "1");
  const Scope scope = InDoubt(ledger, plan, k->table, key, cmd.bill);
  if (scope.empty()) {
    ctx.out.Err(fmt::format("nothing in doubt for {} {}{}", k->table, key,
                            cmd.bill ? " with bill number " + *cmd.bill : std::string()));
    return base::kExitFailed;
  }

  const std::string_view decision = cmd.held ? kHeld : kAbsent;
  // what becomes the readable text of the resolution, while requests and lines tell the ledger
  // which entries and damaged lines the finding covers. All are filled from the one scope, so they
  // must stay in step.
  std::vector<std::string> what;
  std::vector<LedgerRequest> requests;
  for (const Item& i : scope.items) {
    what.push_back(synceas::DescribeBill(i.request.bill_type, i.request.numbers.front()));
    requests.push_back(i.request);
  }
  std::vector<std::size_t> lines;
  for (const synceas::DamagedLine* d : scope.damaged) {
    what.push_back(fmt::format("damaged line {} of {}", d->number, d->file));
    lines.push_back(d->number);
  }
  // Said before the journal changes: the damaged lines are then gone.
  std::vector<std::string> said;
  for (const Item& i : scope.items) {
    const std::string bill = synceas::DescribeBill(i.request.bill_type, i.request.numbers.front());
    if (!cmd.held) {
      said.push_back(fmt::format("absent: {} ({}) is no longer in doubt", bill, i.known));
    } else if (i.request.material()) {
      said.push_back(fmt::format("held: {} ({}) is accepted by the ERP", bill, i.known));
    } else {
      said.push_back(fmt::format("held: {} ({}) counts as accepted by the ERP", bill, i.known));
    }
  }
  for (const synceas::DamagedLine* d : scope.damaged) {
    said.push_back(fmt::format("removed damaged line {} of {} (it may name {} {})", d->number,
                               d->file, d->table.empty() ? "?" : d->table,
                               d->key.empty() ? "?" : d->key));
  }

  const synceas::Resolution r{std::string(k->table), key,
                              std::string(decision), Joined(what, ", "),
                              std::string(user),     Now()};
  // The turning point of the command: if this fails, none of the prepared lines is printed and no
  // outcome is recorded, so the operator is not told of a change that did not happen.
  if (base::Error err = ledger.Resolve(r, cmd.held, requests, lines); !err.ok()) {
    ctx.log.Error({"resolve", k->table, key, decision, "not recorded:", err});
    ctx.out.Err(
        fmt::format("{} {}: the finding could not be recorded: {}", k->table, key, err.text()));
    return base::kExitFailed;
  }
  ctx.log.Info({"resolve", k->table, key, decision, "by", r.user + ":", r.what});
  for (const std::string& line : said) ctx.out.Out(line);

  if (cmd.held) return RecordHeld(ctx, *k, key, plan);
  // An absent finding writes no outcome back, as the document still has to be sent. If the plan is
  // in error only the list of what is left is missing; the finding stands and the status is the
  // same.
  if (plan.err.ok()) {
    const Left left = WhatIsLeft(ctx, plan);
    if (!left.send.empty()) ctx.out.Out("left for the next sync: " + Joined(left.send, ", "));
  }
  return base::kExitOk;
}

}  // namespace app
