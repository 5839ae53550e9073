#pragma once

// `easyncctl sync [--force] KIND KEY`: one document synchronised, unless it is
// marked synchronised already.

#include <functional>

#include "app/ctl.h"
#include "base/error.h"
#include "base/result.h"
#include "base/sink.h"
#include "db/engine.h"

namespace app {

// The record that sync would write back for a kind and key.
struct SyncTarget {
  db::Arg read_key;           // the key the builder reads (kind 3: the return the lookup picks)
  bool synchronised = false;  // its issync is set (not 0)
};

// Looks the record up on `engine` in the kind's table. Not synchronised for
// an unknown kind or a key without a row; the database's error when the
// lookup fails.
base::Result<SyncTarget> LookUpSyncTarget(db::Engine& engine, int kind, const db::Arg& key);

// Refuses a document already marked synchronised (exit 1, saying so on
// sink's standard error) unless cmd.force; otherwise runs `send` (the
// dispatcher) and returns 0, or 1 with its error on standard error.
int RunSync(const SyncCommand& cmd, db::Engine& engine, base::Sink& sink,
            const std::function<base::Error(int kind, const db::Arg& key)>& send);

}  // namespace app
