#pragma once

// `easyncctl preview KIND KEY`: what `sync` would send for one document,
// without logging in, sending or writing back.

#include "app/ctl.h"
#include "base/sink.h"
#include "db/engine.h"
#include "logging/log.h"
#include "synceas/ledger.h"

namespace app {

// Builds the document as sync would (synceas::BuildPreview on `engine`) and
// writes on sink's standard output a first line naming the kind, the key and
// the record that sync would write back, then for each request a line
//   "<i>/<n> bill type <type>: bill(s) <numbers>[ (<condition>)]"  or
//   "<i>/<n> material <number>"
// followed by a line holding the JSON text exactly as sync sends it, and
// lines for any notes. Each request shows what the gate says of it against
// the ledger, as sync would judge it: " (left out: ...)", " (not sent: ...)".
// Returns kExitOk when the document was built (also when there is nothing to
// send); kExitFailed with the reason on standard error when not
// (base/exit_status.h).
int RunPreview(const PreviewCommand& cmd, db::Engine& engine, logging::Log& log,
               const synceas::Ledger& ledger, base::Sink& sink);

}  // namespace app
