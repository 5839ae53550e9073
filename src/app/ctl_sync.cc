#include "app/ctl_sync.h"

#include <fmt/format.h>

#include <array>
#include <ctime>

#include "base/exit_status.h"
#include "synceas/dispatcher.h"
#include "synceas/document_key.h"

namespace app {

base::Result<SyncTarget> LookUpSyncTarget(db::Engine& engine, int kind, std::string_view key) {
  SyncTarget target{synceas::ResolveKey(engine, kind, key), false};
  const std::optional<synceas::Kind> k = synceas::FindKind(kind);
  if (!k) return target;
  const std::array<db::Arg, 1> args{db::Arg(target.read_key)};
  auto rows = engine.Query(fmt::format("SELECT issync FROM `{}` WHERE id = ?", k->table), args);
  if (!rows.ok()) return rows.error();
  if (!rows->empty()) {
    const std::string& issync = rows->front().Get("issync");
    target.synchronised = !issync.empty() && issync != "0";
  }
  return target;
}

std::string LocalTime(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

namespace {

// Why sync refuses a document marked synchronised.
std::string Synchronised(const SyncCommand& cmd, const synceas::Kind& k, const std::string& key) {
  return fmt::format(
      "{} {} ({}{}) is marked synchronised already: nothing was sent; add --force to send it "
      "again",
      k.table, key, k.document,
      cmd.kind == 3 ? fmt::format(", no unsynchronised return of issue form {} is left", cmd.key)
                    : "");
}

// Why sync refuses a document in doubt, and how to resolve it.
std::string InDoubt(const SyncCommand& cmd, const synceas::Kind& k, const std::string& key,
                    const std::vector<synceas::JournalEntry>& entries) {
  std::string text =
      fmt::format("{} {} ({}) is in doubt: nothing was sent.", k.table, key, k.document);
  for (const synceas::JournalEntry& e : entries) {
    text += fmt::format(" {} was sent at {} and no verdict came back.",
                        e.bill.bill_type.empty()
                            ? "material " + e.bill.numbers
                            : fmt::format("bill type {} ({})", e.bill.bill_type, e.bill.numbers),
                        LocalTime(e.sent_at));
  }
  return text + fmt::format(
                    " Look these numbers up in the ERP: if it holds them, the document went "
                    "through; if not, send it again with: easyncctl sync --force {} {}",
                    cmd.kind, cmd.key);
}

// The reason sync must not send, or "".
base::Result<std::string> Refusal(const SyncCommand& cmd, db::Engine& engine,
                                  const synceas::Outcomes& outcomes) {
  const std::optional<synceas::Kind> k = synceas::FindKind(cmd.kind);
  if (!k) return std::string();  // the dispatcher says so
  std::string key = synceas::ResolveKey(engine, cmd.kind, cmd.key);
  if (outcomes.Pending(k->table, key)) {
    // The ERP holds it already; only its write-back is missing.
    return fmt::format("document {} of kind {} has a pending write-back in {}; not sent again", key,
                       cmd.kind, outcomes.pending_file().path());
  }
  if (cmd.force) return std::string();
  auto target = LookUpSyncTarget(engine, cmd.kind, cmd.key);
  if (!target.ok()) {
    return base::Error("cannot tell whether the document is synchronised already: " +
                       target.error().text() + " (--force sends it without asking)");
  }
  if (target->synchronised) return Synchronised(cmd, *k, target->read_key);
  const auto doubt = outcomes.InDoubt(k->table, target->read_key);
  if (!doubt.empty()) return InDoubt(cmd, *k, target->read_key, doubt);
  return std::string();
}

}  // namespace

int RunSync(const SyncCommand& cmd, db::Engine& engine, const synceas::Outcomes& outcomes,
            base::Sink& sink,
            const std::function<synceas::SyncResult(int kind, const std::string& key)>& send) {
  base::Result<std::string> refusal = Refusal(cmd, engine, outcomes);
  if (!refusal.ok()) {
    sink.Err(refusal.error().text());
    return base::kExitFailed;
  }
  if (!refusal->empty()) {
    sink.Err(*refusal);
    return base::kExitFailed;
  }
  const synceas::SyncResult result = send(cmd.kind, cmd.key);
  if (outcomes.broken()) {
    sink.Err(outcomes.broken_reason().text() + "; nothing more is sent");
    return base::kExitOutcomeNotKept;
  }
  if (!result.err.ok()) {
    sink.Err(result.err.text());
    return base::kExitFailed;
  }
  return base::kExitOk;
}

}  // namespace app
