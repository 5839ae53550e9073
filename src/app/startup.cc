#include "app/startup.h"

#include "app/command_line.h"
#include "config/service_config.h"
#include "config/settings.h"
#include "logging/console_logger.h"
#include "logging/log_file.h"

namespace app {

void Init(int argc, char** argv) {
  // 1. The command line; a help request or an error ends the process here.
  ParseCommandLineOrExit(argc, argv);
  StartServices();
}

void StartServices() {
  // 2. The settings file beside the executable (ends the process on failure).
  config::Setup("");
  // 3. The raw-SQL engine's set-up goes here.
  // 4. The log file and its rotation task (ends the process on failure).
  logging::Setup();
  // 5. The ERP session broker's start goes here (EasName, EasPassword, EasUrl).
  // 6. The console logger.
  logging::logInit();
  // 7. The service configuration file; a failure is logged and start-up goes on.
  (void)config::Init("");
  // 8. The batch service's creation goes here.
}

}  // namespace app
