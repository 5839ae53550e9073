#pragma once

// `easyncctl sync [--force] KIND KEY`: one document synchronised, unless it is
// marked synchronised already, in doubt, or its outcome still waits in the
// pending file.

#include <cstdint>
#include <functional>
#include <string>

#include "app/ctl.h"
#include "base/error.h"
#include "base/result.h"
#include "base/sink.h"
#include "db/engine.h"
#include "logging/log.h"
#include "synceas/outcome.h"

namespace app {

// The record that sync would write back for a kind and key.
struct SyncTarget {
  std::string read_key;       // the key the builder reads (kind 3: the return the lookup picks)
  bool synchronised = false;  // its issync is set (not 0)
};

// Looks the record up on `engine` in the kind's table. Not synchronised for
// an unknown kind or a key without a row; the database's error when the
// lookup fails.
base::Result<SyncTarget> LookUpSyncTarget(db::Engine& engine, int kind, std::string_view key);

// Exit statuses are those of base/exit_status.h. Refuses, with the reason on
// sink's standard error and kExitFailed: a document whose accepted outcome
// waits in the pending file (always); one marked synchronised already or with
// requests in doubt (naming the bills, when they were sent and how to check
// them in the ERP), unless cmd.force. Otherwise runs `send` (the
// dispatcher): kExitOk, or kExitFailed with its error on standard error, or
// kExitOutcomeNotKept when `outcomes` broke on the way. After a send, one
// closing sentence on standard error names the document, its bills and the
// outcome (app/ctl_sync_report.h), and `log` gets it as an INFO line with
// the operator's name.
int RunSync(const SyncCommand& cmd, db::Engine& engine, const synceas::Outcomes& outcomes,
            base::Sink& sink, logging::Log& log,
            const std::function<synceas::SyncResult(int kind, const std::string& key)>& send);

}  // namespace app
