#include "app/run_end.h"

#include "app/process.h"
#include "app/run_guard.h"
#include "base/exit_status.h"

namespace app {

RunEnd DecideRunEnd(int status, int stop_signal, std::string reason) {
  RunEnd end{status, 0, std::move(reason)};
  if (stop_signal != 0 &&
      (status == base::kExitOk || (status == base::kExitFailed && end.reason.empty()))) {
    end.signal = stop_signal;
    end.status = base::ExitStatusOfSignal(stop_signal);
  }
  return end;
}

void EndRun(base::Sink& out, std::string_view program, const RunEnd& end, std::size_t handled) {
  if (end.signal != 0) EndStoppedRun(out, program, end.signal, handled);
  ExitProcess(end.status);
}

}  // namespace app
