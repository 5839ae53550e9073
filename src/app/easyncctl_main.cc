// The operators' companion: `easyncctl sync KIND KEY` synchronises one
// document of any kind with the same start-up as the batch.

#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/ctl.h"
#include "app/startup.h"
#include "base/process.h"
#include "base/text.h"
#include "config/settings.h"
#include "logging/std_logger.h"
#include "synceas/dispatcher.h"

namespace {

int Run(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "easyncctl";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const app::CtlCommand cmd = app::ParseCtl(args);
  if (std::holds_alternative<app::HelpRequest>(cmd)) {
    (void)base::WriteAll(STDOUT_FILENO, app::CtlUsage(program));
    return app::kCtlOk;
  }
  if (const auto* usage = std::get_if<app::UsageError>(&cmd)) {
    (void)base::WriteAll(STDERR_FILENO,
                         program + ": " + usage->message + "\n" + app::CtlUsage(program));
    return app::kCtlUsage;
  }
  const auto& sync = std::get<app::SyncCommand>(cmd);
  app::StartServices();
  const base::Error err = synceas::EASBillSync(sync.kind, db::Arg(sync.key), "1");
  if (!err.ok()) {
    (void)base::WriteAll(STDERR_FILENO, err.text() + "\n");
    return app::kCtlFailed;
  }
  return app::kCtlOk;
}

}  // namespace

int main(int argc, char** argv) {
  int status = app::kCtlFailed;
  try {
    config::SetArgs(argc, argv);
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    logging::stdlog::Fatal(std::string("easyncctl: ") + e.what());
  }
  base::ExitProcess(status);
}
