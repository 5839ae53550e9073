// The batch program: the fixed start-up, then one pass of the batch, then exit.

#include <exception>
#include <string>

#include "app/batch_run.h"
#include "app/process.h"
#include "app/startup.h"
#include "logging/std_logger.h"

namespace {

int Run(app::Runtime& rt, int argc, char** argv) {
  if (std::optional<int> status = app::Init(rt, argc, argv)) return *status;
  return app::RunBatch(*rt.service, app::MetricsPath(rt.settings.app.MetricsFile, rt.program_dir));
}

}  // namespace

int main(int argc, char** argv) {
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
  // End without destructors (flush, then _Exit).
  app::ExitProcess(status);
}
