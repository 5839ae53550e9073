// The batch program: the fixed start-up, then one pass of the batch, then exit.

#include <exception>
#include <string>

#include "app/batch_run.h"
#include "app/process.h"
#include "app/run_guard.h"
#include "app/signals.h"
#include "app/startup.h"
#include "logging/std_logger.h"

namespace {

int Run(app::Runtime& rt, int argc, char** argv) {
  if (std::optional<int> status = app::Init(rt, argc, argv)) return *status;
  return app::RunBatch(*rt.service, app::MetricsPath(rt.settings.app.MetricsFile, rt.program_dir));
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: a stop signal only asks the batch to stop
  // between records.
  app::InstallStopHandlers();
  config::SetArgs(argc, argv);
  // Never destroyed: the broker and the rotation task still use it when the
  // process ends.
  auto* rt = new app::Runtime;
  int status = 1;
  try {
    status = Run(*rt, argc, argv);
  } catch (const std::exception& e) {
    logging::stdlog::Print(rt->out, std::string("easync: ") + e.what());
    status = 1;
  }
  if (const int signal = app::StopSignal(); signal != 0) {
    app::EndStoppedRun(rt->out, app::kBatchProgram, signal,
                       rt->service ? rt->service->handled() : 0);
  }
  // End without destructors (flush, then _Exit).
  app::ExitProcess(status);
}
