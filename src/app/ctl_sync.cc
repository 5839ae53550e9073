#include "app/ctl_sync.h"

#include <fmt/format.h>

#include <array>

#include "synceas/dispatcher.h"
#include "synceas/document_key.h"

namespace app {

base::Result<SyncTarget> LookUpSyncTarget(db::Engine& engine, int kind, const db::Arg& key) {
  SyncTarget target{synceas::ResolveKey(engine, kind, key), false};
  const std::optional<synceas::Kind> k = synceas::FindKind(kind);
  if (!k) return target;
  const std::array<db::Arg, 1> args{target.read_key};
  auto rows = engine.Query(fmt::format("SELECT issync FROM `{}` WHERE id = ?", k->table), args);
  if (!rows.ok()) return rows.error();
  if (!rows->empty()) {
    const std::string& issync = rows->front().Get("issync");
    target.synchronised = !issync.empty() && issync != "0";
  }
  return target;
}

namespace {

// Why sync refuses the target.
std::string Refusal(const SyncCommand& cmd, const SyncTarget& target) {
  const synceas::Kind k = *synceas::FindKind(cmd.kind);
  const std::string read_key = db::ArgText(target.read_key);
  return fmt::format(
      "{} {} ({}{}) is marked synchronised already: nothing was sent; add --force to send it "
      "again",
      k.table, read_key, k.document,
      cmd.kind == 3 ? fmt::format(", no unsynchronised return of issue form {} is left", cmd.key)
                    : "");
}

}  // namespace

int RunSync(const SyncCommand& cmd, db::Engine& engine, base::Sink& sink,
            const std::function<base::Error(int kind, const db::Arg& key)>& send) {
  const db::Arg key(cmd.key);
  if (!cmd.force) {
    auto target = LookUpSyncTarget(engine, cmd.kind, key);
    if (!target.ok()) {
      sink.Err("cannot tell whether the document is synchronised already: " +
               target.error().text() + " (--force sends it without asking)");
      return kCtlFailed;
    }
    if (target->synchronised) {
      sink.Err(Refusal(cmd, *target));
      return kCtlFailed;
    }
  }
  const base::Error err = send(cmd.kind, key);
  if (!err.ok()) {
    sink.Err(err.text());
    return kCtlFailed;
  }
  return kCtlOk;
}

}  // namespace app
