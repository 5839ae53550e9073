// The operators' companion: `easyncctl sync KIND KEY` synchronises one
// document of any kind with the same start-up as the batch.

#include <fmt/format.h>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/ctl.h"
#include "app/process.h"
#include "app/run_guard.h"
#include "app/signals.h"
#include "app/startup.h"
#include "logging/std_logger.h"
#include "synceas/dispatcher.h"

namespace {

// Whether a document of `kind` with `key` still waits in the pending file.
bool StillPending(const app::Runtime& rt, int kind, const std::string& key) {
  const std::optional<synceas::Kind> k = synceas::FindKind(kind);
  return k && rt.pending && rt.pending->Contains(k->table, key);
}

// After the command line: start-up, the run lock and the pending write-backs,
// then the document. `handled` is set to 1 once it went to the dispatcher.
int Sync(app::Runtime& rt, const app::SyncCommand& sync, std::size_t& handled) {
  if (std::optional<int> status = app::StartServices(rt)) return *status;
  if (std::optional<int> status = app::GuardRun(rt, app::kCtlProgram, app::kCtlLockWait)) {
    return *status;
  }
  if (StillPending(rt, sync.kind, sync.key)) {
    // The ERP holds it already; only its write-back is missing.
    rt.out.Err(fmt::format("document {} of kind {} has a pending write-back in {}; not sent again",
                           sync.key, sync.kind, rt.pending->path()));
    return app::kCtlFailed;
  }
  if (app::StopRequested()) return app::kCtlFailed;
  handled = 1;
  const base::Error err = synceas::EASBillSync(rt.context(), sync.kind, db::Arg(sync.key), "1");
  if (!err.ok()) {
    rt.out.Err(err.text());
    return app::kCtlFailed;
  }
  return app::kCtlOk;
}

int Run(app::Runtime& rt, int argc, char** argv, std::size_t& handled) {
  const std::string program = argc > 0 ? argv[0] : "easyncctl";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const app::CtlCommand cmd = app::ParseCtl(args);
  if (std::holds_alternative<app::HelpRequest>(cmd)) {
    rt.out.Write(base::Sink::kOut, app::CtlUsage(program));
    return app::kCtlOk;
  }
  if (const auto* usage = std::get_if<app::UsageError>(&cmd)) {
    rt.out.Write(base::Sink::kErr, program + ": " + usage->message + "\n" + app::CtlUsage(program));
    return app::kCtlUsage;
  }
  return Sync(rt, std::get<app::SyncCommand>(cmd), handled);
}

}  // namespace

int main(int argc, char** argv) {
  app::InstallStopHandlers();  // before any thread starts
  config::SetArgs(argc, argv);
  auto* rt = new app::Runtime;  // never destroyed: see easync's main
  int status = app::kCtlFailed;
  std::size_t handled = 0;
  try {
    status = Run(*rt, argc, argv, handled);
  } catch (const std::exception& e) {
    logging::stdlog::Print(rt->out, std::string("easyncctl: ") + e.what());
    status = app::kCtlFailed;
  }
  if (const int signal = app::StopSignal(); signal != 0) {
    app::EndStoppedRun(rt->out, app::kCtlProgram, signal, handled);
  }
  app::ExitProcess(status);
}
