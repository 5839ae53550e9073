#include "app/startup.h"

#include <array>

#include "app/command_line.h"
#include "app/refusal_backoff.h"
#include "app/root_guard.h"
#include "app/run_guard.h"
#include "app/signals.h"
#include "base/exit_status.h"
#include "db/dsn.h"
#include "db/engine.h"
#include "erp/login.h"
#include "logging/error_log.h"
#include "logging/log_file.h"
#include "logging/std_logger.h"

namespace app {

erp::ClientSettings ErpSettings(const config::Server& server) {
  erp::ClientSettings s;
  s.namespaces = {server.EasLoginNamespace, server.EasMaterialNamespace, server.EasScmNamespace};
  s.EasTimeout = server.EasTimeout;
  s.EasUrlTem = server.EasUrlTem;
  return s;
}

void LogUnsupportedOptions(std::string_view dsn_text, logging::Log& log) {
  auto dsn = db::ParseDsn(dsn_text);
  if (!dsn.ok()) return;  // the ORM's open reports an unreadable text
  for (const std::string& name : dsn->unsupported) {
    log.Error({UnsupportedOptionText(name)});
  }
}

std::string UnsupportedOptionText(std::string_view name) {
  return "db.dsn of conf/conf.toml: the option " + std::string(name) +
         " is not supported and has no effect; remove it (supported: charset, parseTime, loc, "
         "tls, tlsCaFile, timeout, readTimeout, writeTimeout)";
}

std::optional<int> StartServices(Runtime& rt) {
  base::Result<std::string> dir = config::GetCurrentPath();
  rt.program_dir = dir.ok() ? *dir : std::string();
  // 2. The settings file beside the executable.
  base::Result<config::AppIni> settings = config::Setup(rt.program_dir);
  if (!settings.ok()) {
    logging::stdlog::Print(rt.out, std::string(config::kParseFailure) + rt.program_dir);
    logging::stdlog::Print(rt.out, std::string(config::kParseFailure) + settings.error().text());
    return base::kExitFailed;
  }
  rt.settings = std::move(*settings);
  // As root, where the runtime directory belongs to the service's user:
  // refused before any file is made.
  if (const std::string refusal =
          RootRefusal(rt.program, rt.program_dir, rt.runtime_dir(), ::geteuid());
      !refusal.empty()) {
    rt.out.Err(refusal);
    return base::kExitFailed;
  }
  // 3. The raw-SQL engine: only the connection text is checked here, so a
  //    failure shows on standard error before any log file exists.
  auto engine = db::Setup(rt.settings.database, rt.out);
  if (!engine.ok()) {
    logging::stdlog::Print(rt.out, errlog::FatalText("dao Setup ", engine.error()));
    return base::kExitFailed;
  }
  rt.engine = std::move(*engine);
  rt.msg_fitter = std::make_unique<synceas::MsgFitter>(*rt.engine, rt.log);
  // 4. The log file and its rotation task.
  if (base::Error err = logging::Setup(rt.settings.app, rt.program_dir, rt.out); !err.ok()) {
    logging::stdlog::Print(rt.out, "logging.Setup err: " + err.text());
    return base::kExitFailed;
  }
  // 5. The ERP session broker; no login happens before the first request.
  const config::Server& s = rt.settings.server;
  rt.erp = erp::InitWebS(s.EasName, s.EasPassword, s.EasUrl, ErpSettings(s), rt.out, rt.log);
  // 6. The console logger.
  rt.console.logInit();
  // 7. The service configuration file; a failure is logged and start-up goes on.
  if (base::Error err = config::Init(rt.program_dir, rt.conf); !err.ok()) {
    logging::stdlog::Print(rt.out, base::PlainText(err));
  }
  LogUnsupportedOptions(rt.conf.DB.DSN, rt.log);
  return std::nullopt;
}

std::optional<int> Init(Runtime& rt, int argc, char** argv) {
  // 1. The command line; a help request or an error ends the run here.
  if (std::optional<int> status = HandleCommandLine(rt.out, argc, argv)) return status;
  if (std::optional<int> status = StartServices(rt)) return status;
  // One run at a time, and what earlier runs left pending applied first.
  constexpr std::array<std::string_view, 1> kWritten = {"parts"};
  if (std::optional<int> status =
          GuardRun(rt, kBatchProgram, std::chrono::milliseconds(0), kWritten)) {
    return status;
  }
  // 8. The batch service, which opens the ORM handle (a failure is reported
  //    and start-up goes on; the batch's selection then fails). It reads
  //    ahead when ReadAhead is set, unless the SQL echo is on: the echo keeps
  //    the order of the road.
  rt.service = batch::New(rt.conf, rt.context(), rt.console, &StopRequested,
                          rt.settings.app.ReadAhead && !rt.settings.database.ShowSqllog);
  StartRefusalBackoff(rt);
  return std::nullopt;
}

}  // namespace app
