#include "batch/service.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/exit_status.h"
#include "synceas/dispatcher.h"
#include "synceas/gate.h"
#include "synceas/material_digest.h"
#include "synceas/plan.h"

namespace batch {

constexpr std::string_view kStatusToSync = "1";

Service::Service(db::Dao d, synceas::Context ctx, logging::ConsoleLogger& console,
                 StopPredicate stop, bool read_ahead)
    : d_(std::move(d)), ctx_(ctx), console_(console), stop_(std::move(stop)) {
  if (read_ahead) read_ahead_ = std::make_unique<synceas::ReadAhead>(ctx.engine);
}

std::unique_ptr<Service> New(const config::Config& conf, synceas::Context ctx,
                             logging::ConsoleLogger& console, StopPredicate stop, bool read_ahead) {
  return std::make_unique<Service>(db::New(conf, ctx.out), ctx, console, std::move(stop),
                                   read_ahead);
}

void GoEas(const synceas::Context& ctx, const std::string& key,
           base::BoundedQueue<synceas::SyncResult>& nch, synceas::ReadAhead* ahead) {
  (void)nch.Push(synceas::EASBillSync(ctx, synceas::kMaterialKind, key, kStatusToSync, ahead));
}

namespace {

// The material's row of the kind table: its statement and the table that
// receives its write-back.
const synceas::Kind& MaterialKind() {
  static const synceas::Kind kind = *synceas::FindKind(synceas::kMaterialKind);
  return kind;
}

}  // namespace

Service::Row Service::Classify(const db::PartsList& selected, std::size_t i) const {
  // Only the key and the unit are read; the rest of the row stays packed.
  const db::PartsList::KeyAndUnit part = selected.KeyAndUnitAt(i);
  if (part.unit.empty()) return {Row::kNoUnit, {}, {}};
  std::string key = std::to_string(part.id);
  // Asked before the record is read: a record the gate would not send
  // (its accepted outcome waits for its write-back, a damaged ledger line
  // may name it) is held without a statement.
  const synceas::LedgerRequest doc{std::string(MaterialKind().table), key, "", {}};
  const synceas::Passage pass = synceas::Judge(ctx_.outcomes.ledger(), doc, {});
  const bool held = pass.way != synceas::Passage::Way::kSend;
  return {held ? Row::kPending : Row::kSend, std::move(key), held ? pass.why : std::string()};
}

std::optional<std::string> Service::NextToSend(const db::PartsList& selected,
                                               std::size_t from) const {
  for (std::size_t i = from; i < selected.size(); ++i) {
    if (Row row = Classify(selected, i); row.what == Row::kSend) return std::move(row.key);
  }
  return std::nullopt;
}

void Service::Count(const synceas::SyncResult& result) {
  switch (result.fate) {
    case synceas::Fate::kAccepted:
      ++(result.err.ok() ? last_.accepted : last_.failed);
      break;
    case synceas::Fate::kRefused:
      ++last_.refused;
      break;
    case synceas::Fate::kFailed:
      ++last_.failed;
      break;
    case synceas::Fate::kInDoubt:
      ++last_.in_doubt;
      break;
    case synceas::Fate::kHeld:
      ++last_.held;
      break;
  }
  if (!result.err.ok()) console_.Error("EasBatch() :" + result.err.text());
}

void Service::SetRefusalBackoff(RefusalHistory* history, Clock clock) {
  refusals_ = history;
  clock_ = std::move(clock);
}

std::optional<RefusalFigures> Service::refusal_figures() const {
  if (refusals_ == nullptr) return std::nullopt;
  RefusalFigures f = FiguresOf(*refusals_, clock_());
  f.new_refusals = new_refusals_;
  return f;
}

bool Service::HoldBack(const std::string& key) {
  const Refusal* r = refusals_->Find(key);
  if (r == nullptr || refusals_->Due(key, clock_())) return false;
  // Read as its send would read it: a record someone mended since its
  // refusal goes out now, whatever its interval. A read that fails is left
  // to the send, which reports it as always.
  const synceas::Plan plan = synceas::PlanDocument(ctx_.engine, ctx_.log, MaterialKind(), key,
                                                   kStatusToSync, read_ahead_.get());
  if (!plan.err.ok() || plan.requests.size() != 1 || !plan.requests.front().is_material()) {
    return false;
  }
  if (synceas::MaterialDigest(plan.requests.front().material) == r->digest) return true;
  ctx_.log.Info({"EasBatch sends a refused record again, its data changed:", key});
  refusals_->Forget(key);
  return false;
}

void Service::NoteVerdict(const std::string& key, const synceas::SyncResult& result) {
  using Change = RefusalHistory::Change;
  const Change change = refusals_->Note(key, result, clock_());
  // A record parked at its first refusal is new as well; one refused in a
  // row before is known already and does not make the run unclean.
  const bool refused = change == Change::kFirstRefusal || change == Change::kRefusedAgain ||
                       change == Change::kParked;
  if (refused && refusals_->Find(key)->count == 1) {
    ++new_refusals_;
  } else if (refused) {
    ++last_.refused_again;
  }
  if (change == Change::kParked) {
    const Refusal& r = *refusals_->Find(key);
    ctx_.log.Info({"EasBatch parked after", std::to_string(r.count),
                   "refusals in a row (easyncctl retry releases it):", key, r.number});
  }
}

void Service::EndRefusals(const db::PartsList& selected) {
  if (refusals_ == nullptr) return;
  // Only records that still fail keep a history: one accepted meanwhile by
  // other means, or no longer selected, is forgotten.
  std::unordered_set<std::string> failing;
  failing.reserve(selected.size());
  for (std::size_t i = 0; i < selected.size(); ++i) {
    failing.insert(std::to_string(selected.KeyAndUnitAt(i).id));
  }
  refusals_->KeepOnly(failing);
  if (base::Error err = refusals_->Save(); !err.ok()) {
    ctx_.log.Error({"refusal history:", err});
    ctx_.out.Err("easync: " + err.text() + "; refused records may be tried sooner");
  }
}

int Service::EasBatch() {
  last_ = {};
  BatchCounts& n = last_;
  stopped_ = false;
  reason_.clear();
  new_refusals_ = 0;
  base::BoundedQueue<synceas::SyncResult> nch(kResultQueueCapacity);
  auto selected = d_.SelectResendParts();
  if (!selected.ok()) {
    reason_ = selected.error().text();
    ctx_.out.Err(reason_);
    return base::kExitUsageOrSelection;
  }
  n.selected = static_cast<int64_t>(selected->size());
  for (std::size_t i = 0; i < selected->size(); ++i) {
    if (stop_ && stop_()) {
      stopped_ = true;
      break;
    }
    const Row row = Classify(*selected, i);
    if (row.what == Row::kNoUnit) {
      ++n.skipped;
      continue;
    }
    if (row.what == Row::kPending) {
      ++n.held;
      ctx_.log.Info({"EasBatch skipped, held:", row.why});
      continue;
    }
    if (refusals_ != nullptr && HoldBack(row.key)) {
      ++n.held_back;
      continue;
    }
    // The record after this one is read while the ERP works on this one.
    if (read_ahead_) {
      if (std::optional<std::string> next = NextToSend(*selected, i + 1)) {
        read_ahead_->Plan(MaterialKind().sqlname, db::Arg(std::move(*next)));
      } else {
        read_ahead_->ForgetPlan();
      }
    }
    // One job at a time: the next starts only after this one's result
    // arrived. The job runs on this thread, as the batch waits for it anyway:
    // a thread started per record waited for a time slice on a busy machine
    // (more than the record's own round trips), and even a kept job thread
    // cost two context switches per record. The job still reports only
    // through the result queue.
    GoEas(ctx_, row.key, nch, read_ahead_.get());
    if (std::optional<synceas::SyncResult> result = nch.Pop()) {
      Count(*result);
      if (refusals_ != nullptr) NoteVerdict(row.key, *result);
    }
    if (ctx_.outcomes.broken()) {
      // What the ERP accepted is not recorded anywhere: sending more would
      // only add to what the next run sends twice.
      reason_ = ctx_.outcomes.broken_reason().text() + "; nothing more is sent";
      ctx_.out.Err("easync: " + reason_);
      EndRefusals(*selected);
      return base::kExitOutcomeNotKept;
    }
  }
  EndRefusals(*selected);
  return base::kExitOk;
}

}  // namespace batch
