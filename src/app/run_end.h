#pragma once

// How a run ended: decided once, and taken from here by the summary line,
// the metrics file and the process exit alike.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/sink.h"

namespace app {

struct RunEnd {
  int status = 0;      // the exit status as a shell sees it (ExitStatusOfSignal when ended by one)
  int signal = 0;      // the stop signal the process ends by; 0: it exits with `status`
  std::string reason;  // why a run that did not complete failed; "" otherwise
};

// The end of a run whose own work returned `status`, with `stop_signal` the
// first stop signal that arrived (0: none) at any time before this call. A
// stop turns a completed run (kExitOk), and one that ended silently because
// of it (kExitFailed with no reason), into an end by that signal; any other
// status stands (base/exit_status.h).
RunEnd DecideRunEnd(int status, int stop_signal, std::string reason = "");

// Ends the process as decided: by the signal (EndStoppedRun: the line on
// standard error and in the log, `handled` records sent to the dispatcher)
// or with the status.
[[noreturn]] void EndRun(base::Sink& out, std::string_view program, const RunEnd& end,
                         std::size_t handled);

}  // namespace app
