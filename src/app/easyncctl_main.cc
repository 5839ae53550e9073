// The operators' companion to the batch: sync, preview, check, pending and
// version (see CtlUsage), with the same start-up as the batch.

#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/ctl.h"
#include "app/ctl_check.h"
#include "app/ctl_pending.h"
#include "app/ctl_preview.h"
#include "app/ctl_sync.h"
#include "app/ctl_version.h"
#include "app/startup.h"
#include "base/process.h"
#include "base/sink.h"
#include "config/service_config.h"
#include "config/settings.h"
#include "db/engine.h"
#include "db/orm.h"
#include "erp/login.h"
#include "logging/log_file.h"
#include "logging/std_logger.h"
#include "synceas/dispatcher.h"

namespace {

int Check(const app::CheckCommand& cmd, db::Engine& engine, base::Sink& sink) {
  app::CheckInput in;
  in.database = &engine;
  in.database_text = db::ConnectionText(config::DatabaseSetting);
  in.orm_text = config::Conf.DB.DSN;
  in.erp = cmd.erp;
  in.login = [](std::string_view url) { return erp::EASWebServiceLogin(url); };
  return app::RunCheck(in, config::ServerSetting, sink);
}

// The one place where easyncctl reaches for the process-wide state that the
// start-up filled: each command receives what it uses from here.
int RunCommand(const app::CtlCommand& cmd, base::Sink& sink) {
  app::StartServices();
  // Causes logged at ERROR (a statement's database error, say) also reach
  // the operator at the terminal.
  logging::EchoErrors(&sink);
  db::Engine* engine = db::Default();
  if (engine == nullptr) {
    sink.Err("the raw-SQL engine is not set up");
    return app::kCtlFailed;
  }
  if (const auto* check = std::get_if<app::CheckCommand>(&cmd)) return Check(*check, *engine, sink);
  if (const auto* preview = std::get_if<app::PreviewCommand>(&cmd)) {
    return app::RunPreview(*preview, *engine, sink);
  }
  if (const auto* pending = std::get_if<app::PendingCommand>(&cmd)) {
    return app::RunPending(*pending, db::New(config::Conf), *engine, sink);
  }
  return app::RunSync(
      std::get<app::SyncCommand>(cmd), *engine, sink,
      [](int kind, const db::Arg& key) { return synceas::EASBillSync(kind, key, "1"); });
}

int Run(int argc, char** argv, base::Sink& sink) {
  const std::string program = argc > 0 ? argv[0] : "easyncctl";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const app::CtlCommand cmd = app::ParseCtl(args);
  if (std::holds_alternative<app::HelpRequest>(cmd)) {
    sink.Write(base::Sink::kOut, app::CtlUsage(program));
    return app::kCtlOk;
  }
  if (std::holds_alternative<app::VersionRequest>(cmd)) {
    sink.Write(base::Sink::kOut, app::VersionText());
    return app::kCtlOk;
  }
  if (const auto* usage = std::get_if<app::UsageError>(&cmd)) {
    sink.Write(base::Sink::kErr, program + ": " + usage->message + "\n" + app::CtlUsage(program));
    return app::kCtlUsage;
  }
  return RunCommand(cmd, sink);
}

}  // namespace

int main(int argc, char** argv) {
  int status = app::kCtlFailed;
  // Lives until the process ends: the log file may echo to it from any thread.
  static base::Sink sink(STDOUT_FILENO, STDERR_FILENO);
  try {
    config::SetArgs(argc, argv);
    status = Run(argc, argv, sink);
  } catch (const std::exception& e) {
    logging::stdlog::Fatal(std::string("easyncctl: ") + e.what());
  }
  base::ExitProcess(status);
}
