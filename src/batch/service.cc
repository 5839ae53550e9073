#include "batch/service.h"

#include <optional>
#include <string>

#include "logging/log_file.h"
#include "synceas/dispatcher.h"
#include "synceas/pending.h"

namespace batch {

constexpr std::string_view kStatusToSync = "1";

std::unique_ptr<Service> New(const config::Config& conf, synceas::Context ctx,
                             logging::ConsoleLogger& console, StopPredicate stop, bool read_ahead) {
  return std::make_unique<Service>(db::New(conf, ctx.out), ctx, console, std::move(stop),
                                   read_ahead);
}

void GoEas(const synceas::Context& ctx, const db::Arg& id, base::BoundedQueue<base::Error>& nch) {
  (void)nch.Push(synceas::EASBillSync(ctx, synceas::kMaterialKind, id, kStatusToSync));
}

namespace {

// The material's row of the kind table: its statement and the table that
// receives its write-back.
const synceas::Kind& MaterialKind() {
  static const synceas::Kind kind = *synceas::FindKind(synceas::kMaterialKind);
  return kind;
}

}  // namespace

bool Service::Pending(const db::Arg& id) const {
  if (ctx_.pending == nullptr) return false;
  return ctx_.pending->Contains(MaterialKind().table, db::ArgText(id));
}

Service::Row Service::Classify(const db::PartsList& selected, std::size_t i) const {
  // Only the key and the unit are read; the rest of the row stays packed.
  const db::PartsList::KeyAndUnit part = selected.KeyAndUnitAt(i);
  if (part.unit.empty()) return {Row::kNoUnit, {}};
  db::Arg id(part.id);
  const Row::What what = Pending(id) ? Row::kPending : Row::kSend;
  return {what, std::move(id)};
}

std::optional<db::Arg> Service::NextToSend(const db::PartsList& selected, std::size_t from) const {
  for (std::size_t i = from; i < selected.size(); ++i) {
    if (Row row = Classify(selected, i); row.what == Row::kSend) return std::move(row.id);
  }
  return std::nullopt;
}

int Service::EasBatch() {
  last_ = {};
  BatchCounts& n = last_;
  stopped_ = false;
  base::BoundedQueue<base::Error> nch(kResultQueueCapacity);
  auto selected = d_.SelectResendParts();
  if (!selected.ok()) {
    ctx_.out.Err(selected.error().text());
    return kSelectionFailedStatus;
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
      logging::Info({"EasBatch skipped, write-back pending", db::ArgText(row.id)});
      continue;
    }
    // The record after this one is read while the ERP works on this one.
    if (ctx_.read_ahead != nullptr) {
      if (std::optional<db::Arg> next = NextToSend(*selected, i + 1)) {
        ctx_.read_ahead->Plan(MaterialKind().sqlname, std::move(*next));
      } else {
        ctx_.read_ahead->ForgetPlan();
      }
    }
    // One job at a time: the next starts only after this one's result
    // arrived. The job runs on this thread, as the batch waits for it anyway:
    // a thread started per record waited for a time slice on a busy machine
    // (more than the record's own round trips), and even a kept job thread
    // cost two context switches per record. The job still reports only
    // through the result queue.
    GoEas(ctx_, row.id, nch);
    std::optional<base::Error> result = nch.Pop();
    const bool accepted = result && result->ok();
    ++(accepted ? n.accepted : n.refused);
    if (result && !result->ok()) console_.Error("EasBatch() :" + result->text());
  }
  return kRunCompleted;
}

}  // namespace batch
