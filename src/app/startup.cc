#include "app/startup.h"

#include "app/command_line.h"
#include "config/service_config.h"
#include "config/settings.h"
#include "db/engine.h"
#include "erp/envelope.h"
#include "erp/login.h"
#include "logging/console_logger.h"
#include "logging/log_file.h"

namespace app {

std::unique_ptr<batch::Service> Init(int argc, char** argv) {
  // 1. The command line; a help request or an error ends the process here.
  ParseCommandLineOrExit(argc, argv);
  StartServices();
  // 8. The batch service, which opens the ORM handle (a failure is reported
  //    and start-up goes on; the batch's selection then fails).
  return batch::New(config::Conf);
}

void StartServices() {
  // 2. The settings file beside the executable (ends the process on failure).
  config::Setup("");
  // 3. The raw-SQL engine: only the connection text is checked here, so a
  //    failure shows on standard error before any log file exists.
  db::Setup();
  // 4. The log file and its rotation task (ends the process on failure).
  logging::Setup();
  // 5. The ERP session broker; no login happens before the first request.
  const config::Server& s = config::ServerSetting;
  erp::SetNamespaces(s.EasLoginNamespace, s.EasMaterialNamespace, s.EasScmNamespace);
  erp::InitWebS(s.EasName, s.EasPassword, s.EasUrl);
  // 6. The console logger.
  logging::logInit();
  // 7. The service configuration file; a failure is logged and start-up goes on.
  (void)config::Init("");
}

}  // namespace app
