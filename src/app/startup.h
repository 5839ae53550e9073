#pragma once

// The start-up sequence of the programs, and what a run needs: built here
// once and handed down.

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "app/run_lock.h"
#include "base/sink.h"
#include "batch/refusal_history.h"
#include "batch/service.h"
#include "config/service_config.h"
#include "config/settings.h"
#include "db/engine.h"
#include "erp/client.h"
#include "logging/console_logger.h"
#include "logging/log.h"
#include "synceas/context.h"
#include "synceas/ledger.h"
#include "synceas/msg_fitter.h"
#include "synceas/outcome.h"

namespace app {

// Everything a run holds. Made once by main and never destroyed: the process
// ends with _Exit while the broker and the rotation task still run.
struct Runtime {
  base::Sink out{STDOUT_FILENO, STDERR_FILENO};
  std::string_view program = "easync";  // the program's name, for its own messages
  std::string program_dir;              // absolute, ending in "/"; empty when unknown
  config::AppIni settings;
  config::Config conf;
  std::unique_ptr<db::Engine> engine;
  std::unique_ptr<erp::Client> erp;
  logging::ConsoleLogger console{out};
  logging::DailyFileLog log;  // the daily log file, once StartServices opened it
  std::unique_ptr<batch::Service> service;
  std::unique_ptr<synceas::MsgFitter> msg_fitter;   // made by StartServices
  std::unique_ptr<RunLock> lock;                    // taken by GuardRun
  std::unique_ptr<synceas::Ledger> ledger;          // made by GuardRun
  std::unique_ptr<synceas::Outcomes> outcomes;      // opened by GuardRun
  std::unique_ptr<batch::RefusalHistory> refusals;  // with RefusalBackoff on, made by Init

  // Valid after GuardRun succeeded.
  synceas::Context context() { return {*engine, *erp, out, log, *outcomes, false}; }

  // <program dir><RuntimeRootPath>: the lock and the ledger live
  // here.
  std::string runtime_dir() const { return program_dir + settings.app.RuntimeRootPath; }
};

// The ERP client's settings from the [server] section.
erp::ClientSettings ErpSettings(const config::Server& server);

// The ERROR line for an option of db.dsn that nothing acts on: names the
// option, never its value.
std::string UnsupportedOptionText(std::string_view name);
// Writes that line to `log` for each such option of `dsn_text`; StartServices
// does so at every start.
void LogUnsupportedOptions(std::string_view dsn_text, logging::Log& log);

// The start-up steps after the command line, in their fixed order: the
// settings file, the raw-SQL engine (with the msg fitter over it), the log
// file with its rotation (which makes the runtime directory), the ERP session
// broker, the console logger and the service configuration file.
// Returns the exit status when a step failed in a way that makes the run
// pointless (its lines already written), nothing when the run goes on.
std::optional<int> StartServices(Runtime& rt);

// Runs the start-up steps in their fixed order on the main thread: the
// command line (help and error: their exit status), then StartServices, then
// GuardRun without waiting for the lock, then creates the batch service in
// rt.service, which reads StopRequested() before each record. Returns the
// exit status when the run ends here.
std::optional<int> Init(Runtime& rt, int argc, char** argv);

}  // namespace app
