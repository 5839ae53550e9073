// The batch program: the fixed start-up, then one pass of the batch, then exit.

#include <chrono>
#include <exception>
#include <string>

#include "app/batch_run.h"
#include "app/run_end.h"
#include "app/run_guard.h"
#include "app/signals.h"
#include "app/startup.h"
#include "base/exit_status.h"
#include "logging/log_file.h"
#include "logging/std_logger.h"

namespace {

app::RunEnd Run(app::Runtime& rt, int argc, char** argv) {
  const auto start = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  if (std::optional<int> status = app::Init(rt, argc, argv)) {
    // A start-up that failed once the settings were read (so the metrics
    // file and the runtime directory are known) still leaves its status and
    // time there. A run refused because another holds the lock leaves that
    // run's figures alone.
    app::RunEnd end = app::DecideRunEnd(*status, app::StopSignal());
    if (*status != base::kExitOk && *status != base::kExitRunLocked &&
        !rt.settings.app.RuntimeRootPath.empty()) {
      app::RecordStartupFailure(app::MetricsPath(rt.settings.app.MetricsFile, rt.program_dir),
                                rt.runtime_dir(), start, started, end,
                                logging::CurrentFilePath().empty() ? nullptr : &rt.log);
    }
    return end;
  }
  return app::RunBatch(*rt.service, *rt.outcomes, rt.log,
                       app::MetricsPath(rt.settings.app.MetricsFile, rt.program_dir),
                       rt.runtime_dir());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: a stop signal only asks the batch to stop
  // between records.
  app::InstallStopHandlers(app::kBatchProgram.data());
  config::SetArgs(argc, argv);
  // Never destroyed: the broker and the rotation task still use it when the
  // process ends.
  auto* rt = new app::Runtime;
  app::RunEnd end;
  try {
    end = Run(*rt, argc, argv);
  } catch (const std::exception& e) {
    logging::stdlog::Print(rt->out, std::string("easync: ") + e.what());
    end = app::DecideRunEnd(base::kExitFailed, app::StopSignal(), e.what());
  }
  // Flush, then _Exit, or end by the stop signal: no destructors.
  app::EndRun(rt->out, app::kBatchProgram, end, rt->service ? rt->service->handled() : 0);
}
