// The batch program: the fixed start-up, then one pass of the batch, then exit.

#include <exception>
#include <string>

#include "app/batch_run.h"
#include "app/startup.h"
#include "base/process.h"
#include "config/settings.h"
#include "logging/std_logger.h"

int main(int argc, char** argv) {
  int status = 0;
  try {
    config::SetArgs(argc, argv);
    std::unique_ptr<batch::Service> s = app::Init(argc, argv);
    status =
        app::RunBatch(*s, app::MetricsPath(config::AppSetting.MetricsFile, config::CurrentPath));
  } catch (const std::exception& e) {
    logging::stdlog::Fatal(std::string("easync: ") + e.what());
  }
  // The broker and the rotation task are still running: end without
  // destructors (flush, then _Exit).
  base::ExitProcess(status);
}
