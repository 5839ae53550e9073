#pragma once

// The refusal backoff as the programs set it up from [app]
// (batch/refusal_history.h): its policy, its history in the runtime
// directory, and the batch service told of it.

#include <cstdint>

#include "app/startup.h"
#include "batch/refusal_history.h"
#include "config/settings.h"

namespace app {

// Seconds since the epoch by the system clock.
int64_t SystemSeconds();

// The backoff policy of the settings.
batch::BackoffPolicy BackoffPolicyOf(const config::App& app);

// With RefusalBackoff on, under the run lock: loads rt.refusals from the
// runtime directory (each note, a damaged line or an unreadable file, logged
// at ERROR and written on standard error as "easync: <note>"; never fatal)
// and turns the backoff on in rt.service. Off: does nothing.
void StartRefusalBackoff(Runtime& rt);

}  // namespace app
