#pragma once

// `easyncctl retry KEY|--all`: releases records the refusal backoff holds
// back (batch/refusal_history.h), so that the next batch run sends them.

#include "app/ctl.h"
#include "app/startup.h"

namespace app {

// Under the run lock (waiting at most kCtlLockWait for a run that holds it):
// loads the refusal history of rt's runtime directory, forgets record
// cmd.key (or every record with --all) and saves it. For each record
// released, "released parts <key> (material <number>, refused <n> times in
// a row)" on standard output and the INFO log line "easyncctl retry:
// released parts <key> (material <number>) by <user>", the user being the
// invoking one. Returns kExitOk; kExitFailed when KEY is neither backing off
// nor parked ("easyncctl: retry: parts <key> is neither backing off nor
// parked") or the history cannot be saved; kExitRunLocked as GuardRun.
int RunRetry(const RetryCommand& cmd, Runtime& rt);
}  // namespace app
