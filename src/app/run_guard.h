#pragma once

// What keeps one run of easync or `easyncctl sync` safe: the run lock, the
// pending write-backs of earlier runs applied before anything is selected,
// and the end of a run that a stop signal cut short.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "base/sink.h"

namespace app {

inline constexpr std::string_view kBatchProgram = "easync";
inline constexpr std::string_view kCtlProgram = "easyncctl";

// How long `easyncctl sync` waits for a run that holds the lock.
inline constexpr std::chrono::seconds kCtlLockWait{60};

// After StartServices: takes the run lock in rt.runtime_dir() (TryAcquire
// when `wait` is zero, otherwise Acquire for at most `wait`, cut short by a
// stop signal), then makes rt.pending there and applies its entries
// (synceas::ApplyPending). Returns the exit status (base/exit_status.h) when
// the run must end:
//   kExitRunLocked, after "<program>: another run is in progress: <reason>"
//     on standard error;
//   kExitFailed when the lock file cannot be used ("<program>: cannot take
//     the run lock: <reason>") or the pending file cannot be read
//     ("<program>: <reason>", also logged): without it a record could be
//     sent twice;
//   kExitFailed, silently, when a stop signal ended the wait (the caller then
//     ends the run by that signal).
// Nothing when the run goes on, holding the lock until the process ends.
// `tables` are the tables this run writes failures to: their msg columns are
// read now, not inside a write-back.
std::optional<int> GuardRun(Runtime& rt, std::string_view program, std::chrono::milliseconds wait,
                            std::span<const std::string_view> tables = {});

// "stopped by signal 15 (SIGTERM) after 3 records": the line a stopped run
// writes, `handled` being the records it sent to the dispatcher.
std::string StopText(int signal, std::size_t handled);

// Ends a run that a stop signal cut short: logs StopText at INFO, writes
// "<program>: " and StopText on the sink's standard error, then ends the
// process by `signal` (EndBySignal).
[[noreturn]] void EndStoppedRun(base::Sink& out, std::string_view program, int signal,
                                std::size_t handled);

}  // namespace app
