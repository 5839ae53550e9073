#include "app/run_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>  // sigabbrev_np

#include "app/signals.h"
#include "base/exit_status.h"
#include "logging/log_file.h"

namespace app {
namespace {

std::string Say(std::string_view program, std::string_view text) {
  return fmt::format("{}: {}", program, text);
}

// Takes rt.lock; the exit status when the run must not go on.
std::optional<int> TakeLock(Runtime& rt, std::string_view program, std::chrono::milliseconds wait) {
  rt.lock = std::make_unique<RunLock>(rt.runtime_dir());
  const base::Error err =
      wait.count() == 0 ? rt.lock->TryAcquire() : rt.lock->Acquire(wait, &StopRequested);
  if (err.ok()) return std::nullopt;
  if (rt.lock->busy()) {
    rt.log.Info({"another run is in progress:", err});
    rt.out.Err(Say(program, "another run is in progress: " + err.text()));
    return base::kExitRunLocked;
  }
  if (!StopRequested()) {
    rt.log.Error({"cannot take the run lock:", err});
    rt.out.Err(Say(program, "cannot take the run lock: " + err.text()));
  }
  return base::kExitFailed;
}

}  // namespace

std::optional<int> GuardRun(Runtime& rt, std::string_view program, std::chrono::milliseconds wait,
                            std::span<const std::string_view> tables) {
  if (std::optional<int> status = TakeLock(rt, program, wait)) return status;
  rt.ledger = std::make_unique<synceas::Ledger>(
      rt.runtime_dir(), std::max<int64_t>(0, rt.settings.app.AcceptedBillRetentionDays));
  rt.outcomes = std::make_unique<synceas::Outcomes>(*rt.engine, rt.log, rt.out, *rt.ledger,
                                                    rt.msg_fitter.get());
  rt.outcomes->SetInFlightNotice(&SetInFlight);
  base::Result<synceas::ReplayReport> opened = rt.outcomes->Open(tables);
  if (!opened.ok()) {
    rt.log.Error({"journal:", opened.error()});
    rt.out.Err(Say(program, opened.error().text()));
    return base::kExitFailed;
  }
  if (const std::size_t n = rt.outcomes->in_doubt(); n > 0) {
    rt.out.Err(Say(program, fmt::format("{} request{} in doubt in {}: see easyncctl pending", n,
                                        n == 1 ? "" : "s", rt.ledger->path())));
  }
  return std::nullopt;
}

std::string StopText(int signal, std::size_t handled) {
  const char* abbrev = sigabbrev_np(signal);
  const std::string name = abbrev != nullptr ? fmt::format(" (SIG{})", abbrev) : std::string();
  return fmt::format("stopped by signal {}{} after {} record{}", signal, name, handled,
                     handled == 1 ? "" : "s");
}

void EndStoppedRun(base::Sink& out, std::string_view program, int signal, std::size_t handled) {
  const std::string text = StopText(signal, handled);
  logging::Info({text});  // the daily log: the process ends here
  out.Err(Say(program, text));
  EndBySignal(signal);
}

}  // namespace app
