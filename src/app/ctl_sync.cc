#include "app/ctl_sync.h"

#include <fmt/format.h>

#include <array>
#include <ctime>

#include "app/ctl_sync_report.h"
#include "app/invoking_user.h"
#include "base/exit_status.h"
#include "synceas/dispatcher.h"
#include "synceas/document_key.h"
#include "synceas/gate.h"
#include "synceas/record_line.h"

namespace app {

base::Result<SyncTarget> LookUpSyncTarget(db::Engine& engine, int kind, std::string_view key) {
  SyncTarget target{synceas::ResolveKey(engine, kind, key), false};
  const std::optional<synceas::Kind> k = synceas::FindKind(kind);
  if (!k) return target;
  base::Result<bool> synchronised = synceas::IsSynchronised(engine, k->table, target.read_key);
  if (!synchronised.ok()) return synchronised.error();
  target.synchronised = *synchronised;
  return target;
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

// Why sync refuses a document in doubt, and what to do.
std::string InDoubt(const SyncCommand& cmd, const synceas::Kind& k, const std::string& key,
                    const std::string& why) {
  return fmt::format(
      "{} {} ({}) is in doubt: nothing was sent. {}. Ask the ERP with: easyncctl lookup {} {}; "
      "then record what it holds with: easyncctl resolve {} {} held (or absent), and the next "
      "sync sends only what is left (sync --force would send the bills in doubt again)",
      k.table, key, k.document, why, cmd.kind, cmd.key, cmd.kind, cmd.key);
}

// The reason sync must not send, or "". The gate decides; this names it.
base::Result<std::string> Refusal(const SyncCommand& cmd, db::Engine& engine,
                                  const synceas::Outcomes& outcomes) {
  const std::optional<synceas::Kind> k = synceas::FindKind(cmd.kind);
  if (!k) return std::string();  // the dispatcher says so
  bool synchronised = false;
  std::string key = synceas::ResolveKey(engine, cmd.kind, cmd.key);
  if (!cmd.force) {
    auto target = LookUpSyncTarget(engine, cmd.kind, cmd.key);
    if (!target.ok()) {
      return base::Error("cannot tell whether the document is synchronised already: " +
                         target.error().text() + " (--force sends it without asking)");
    }
    synchronised = target->synchronised;
    key = target->read_key;
  }
  // The document itself, before it is read: its bills are judged again,
  // one by one, when they are planned.
  const synceas::LedgerRequest doc{
      std::string(k->table), synceas::CanonicalKey(key), std::string(k->bill_type), {}};
  const synceas::Passage pass =
      synceas::Judge(outcomes.ledger(), doc, {cmd.force, synchronised && !k->bill_type.empty()});
  switch (pass.way) {
    case synceas::Passage::Way::kSend:
      break;
    case synceas::Passage::Way::kHold:
      // The ERP holds it already; only its write-back is missing.
      return fmt::format("document {} of kind {} is held: {}; not sent again", key, cmd.kind,
                         pass.why);
    case synceas::Passage::Way::kLeaveOut:
      return Synchronised(cmd, *k, key);
    case synceas::Passage::Way::kBlock:
      return InDoubt(cmd, *k, key, pass.why);
  }
  if (synchronised) return Synchronised(cmd, *k, key);
  return std::string();
}

// The exit status of a sync that sent, with its error lines.
int Status(const SyncCommand& cmd, db::Engine& engine, const synceas::Outcomes& outcomes,
           base::Sink& sink, const synceas::SyncResult& result) {
  if (outcomes.broken()) {
    sink.Err(outcomes.broken_reason().text() + "; nothing more is sent");
    return base::kExitOutcomeNotKept;
  }
  if (result.fate == synceas::Fate::kHeld) {
    const std::optional<synceas::Kind> k = synceas::FindKind(cmd.kind);
    sink.Err(k ? InDoubt(cmd, *k, synceas::ResolveKey(engine, cmd.kind, cmd.key), result.err.text())
               : result.err.text());
    return base::kExitFailed;
  }
  if (!result.err.ok()) {
    sink.Err(result.err.text());
    return base::kExitFailed;
  }
  return base::kExitOk;
}

}  // namespace

int RunSync(const SyncCommand& cmd, db::Engine& engine, const synceas::Outcomes& outcomes,
            base::Sink& sink, logging::Log& log,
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
  const std::optional<synceas::Kind> kind = synceas::FindKind(cmd.kind);
  // The key the ledger keeps the document under, read before the send marks
  // it synchronised (kind 3 looks for an unsynchronised return).
  const std::string ledger_key =
      kind ? synceas::CanonicalKey(synceas::ResolveKey(engine, cmd.kind, cmd.key)) : cmd.key;
  const int64_t since = std::time(nullptr);
  const synceas::SyncResult result = send(cmd.kind, cmd.key);
  const int status = Status(cmd, engine, outcomes, sink, result);
  if (kind) {
    const std::string sentence = SyncSentence(*kind, ledger_key, outcomes.ledger(), result, since);
    log.Info({fmt::format("easyncctl sync{} by {}: {}", cmd.force ? " --force" : "", InvokingUser(),
                          sentence)});
    sink.Err(sentence);
  }
  return status;
}

}  // namespace app
