// The operators' companion: `easyncctl sync KIND KEY` synchronises one
// document of any kind with the same start-up as the batch.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/ctl.h"
#include "app/process.h"
#include "app/startup.h"
#include "logging/std_logger.h"
#include "synceas/dispatcher.h"

namespace {

int Run(app::Runtime& rt, int argc, char** argv) {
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
  const auto& sync = std::get<app::SyncCommand>(cmd);
  if (std::optional<int> status = app::StartServices(rt)) return *status;
  const base::Error err = synceas::EASBillSync(rt.context(), sync.kind, db::Arg(sync.key), "1");
  if (!err.ok()) {
    rt.out.Err(err.text());
    return app::kCtlFailed;
  }
  return app::kCtlOk;
}

}  // namespace

int main(int argc, char** argv) {
  config::SetArgs(argc, argv);
  auto* rt = new app::Runtime;  // never destroyed: see easync's main
  int status = app::kCtlFailed;
  try {
    status = Run(*rt, argc, argv);
  } catch (const std::exception& e) {
    logging::stdlog::Print(rt->out, std::string("easyncctl: ") + e.what());
    status = app::kCtlFailed;
  }
  app::ExitProcess(status);
}
