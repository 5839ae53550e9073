#pragma once

// Stop signals. The first SIGTERM, SIGINT or SIGHUP only asks the run to
// stop: the batch reads StopRequested() between records, so the record in
// flight ends with its write-back. A second one ends the process at once.

#include <initializer_list>
#include <string_view>

namespace app {

// Installs the handlers for SIGTERM, SIGINT and SIGHUP (sigaction, with
// SA_RESTART so that the exchange and the write-back in flight are not cut
// short by the first signal, and the three signals blocked while a handler
// runs). A signal whose disposition is "ignore" when this is called (a run
// started under nohup, for instance) stays ignored. First signal: remembered
// (StopSignal). Second signal, any of the three: its default disposition is
// restored and it is raised again, so the process ends at once with the
// usual status for that signal (killed by it; 128 + its number in a shell);
// when a request is in flight (SetInFlight), a line naming it goes to
// standard error first: "<program>: second stop signal while waiting for the
// ERP: <request> is in doubt; the next run reports it". `program` is kept for
// that line. Call once, from the main thread, before other threads start.
void InstallStopHandlers(const char* program = "easync");

// The request now in flight, in pieces joined as they stand ("parts", " ",
// "101", ...), or none when no request is in flight. Copied where the signal
// handler can read it without a lock; nothing is allocated. Call from one
// thread only.
void SetInFlight(std::initializer_list<std::string_view> request);

// Whether a stop signal has arrived. Safe from any thread and from signal
// handlers (a lock-free atomic read).
bool StopRequested();

// The number of the first stop signal, 0 when none has arrived.
int StopSignal();

// Ends the process the way `signal` would have ended it: flushes standard
// output and standard error, restores the signal's default disposition,
// unblocks it and raises it. For `main`, after a stopped run has finished its
// record, so that the caller sees the usual status for that signal. Should the
// signal not end the process, exits with base::ExitStatusOfSignal(signal).
[[noreturn]] void EndBySignal(int signal);

}  // namespace app
