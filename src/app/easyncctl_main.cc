// The operators' companion to the batch: sync, preview, check, pending,
// retry, lookup, resolve and version (see CtlUsage), with the same start-up
// as the batch.

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_run.h"
#include "app/ctl.h"
#include "app/ctl_check.h"
#include "app/ctl_check_settings.h"
#include "app/ctl_lookup.h"
#include "app/ctl_pending.h"
#include "app/ctl_preview.h"
#include "app/ctl_resolve.h"
#include "app/ctl_retry.h"
#include "app/ctl_status.h"
#include "app/ctl_sync.h"
#include "app/ctl_version.h"
#include "app/invoking_user.h"
#include "app/refusal_backoff.h"
#include "app/run_end.h"
#include "app/run_guard.h"
#include "app/settings_access.h"
#include "app/signals.h"
#include "app/startup.h"
#include "base/exit_status.h"
#include "config/settings.h"
#include "db/engine.h"
#include "db/orm.h"
#include "erp/login.h"
#include "logging/log_file.h"
#include "logging/std_logger.h"
#include "synceas/dispatcher.h"
#include "synceas/kinds.h"

namespace {

int Check(const app::CheckCommand& cmd, app::Runtime& rt, app::CheckReport& report) {
  app::CheckInput in;
  in.database = rt.engine.get();
  in.database_text = db::ConnectionText(rt.settings.database);
  in.orm_text = rt.conf.DB.DSN;
  in.erp = cmd.erp;
  in.login = [&rt](std::string_view url) { return erp::EASWebServiceLogin(*rt.erp, url); };
  in.metrics_path = app::MetricsPath(rt.settings.app.MetricsFile, rt.program_dir);
  return app::RunCheck(in, rt.settings.server, report);
}

// The tables a command on a document of `kind` may write failures to.
std::vector<std::string_view> WrittenTables(int kind) {
  std::vector<std::string_view> written;
  if (const std::optional<synceas::Kind> k = synceas::FindKind(kind)) {
    written.push_back(k->table);
    if (k->bill_type == "008") written.emplace_back("bigpartUse");  // a transfer's issue side
  }
  return written;
}

// The run lock, the pending write-backs and the journal, then the document.
// `handled` is set to 1 once it went to the dispatcher.
int Sync(app::Runtime& rt, const app::SyncCommand& sync, std::size_t& handled) {
  const std::vector<std::string_view> written = WrittenTables(sync.kind);
  if (std::optional<int> status = app::GuardRun(rt, app::kCtlProgram, app::kCtlLockWait, written)) {
    return *status;
  }
  synceas::Context ctx = rt.context();
  ctx.force = sync.force;
  return app::RunSync(
      sync, *rt.engine, *rt.outcomes, rt.out, rt.log,
      [&](int kind, const std::string& key) -> synceas::SyncResult {
        if (app::StopRequested()) {
          return {base::Error("stopped before the document was sent"), synceas::Fate::kFailed};
        }
        handled = 1;
        return synceas::EASBillSync(ctx, kind, key, "1");
      });
}

// The operator's finding, under the run lock as sync.
int Resolve(app::Runtime& rt, const app::ResolveCommand& resolve) {
  const std::vector<std::string_view> written = WrittenTables(resolve.kind);
  if (std::optional<int> status = app::GuardRun(rt, app::kCtlProgram, app::kCtlLockWait, written)) {
    return *status;
  }
  return app::RunResolve(resolve, rt.context(), *rt.ledger, app::InvokingUser());
}

// What the runtime directory holds for operators: read only, no lock taken.
app::OutcomeFiles ReadOutcomeFiles(app::Runtime& rt) {
  app::OutcomeFiles files{synceas::Ledger(rt.runtime_dir()), {}};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (auto notes = files.ledger.Load(now); !notes.ok()) {
    files.problems.push_back(notes.error().text());
  } else {
    for (std::string& n : *notes) files.problems.push_back(std::move(n));
  }
  if (rt.settings.app.RefusalBackoff) {
    files.refusals.emplace(rt.runtime_dir(), app::BackoffPolicyOf(rt.settings.app));
    for (std::string& n : files.refusals->Load()) files.problems.push_back(std::move(n));
  }
  return files;
}

// Names the settings files the user may not read, with the cause, before
// start-up would report them as a parse failure or as empty settings, on
// standard error. True when there was one.
bool ReportUnreadableSettings(app::Runtime& rt) {
  const base::Result<std::string> dir = config::GetCurrentPath();
  if (!dir.ok()) return false;
  const std::vector<app::UnreadableFile> files = app::UnreadableSettings(*dir);
  for (const app::UnreadableFile& f : files) {
    rt.out.Write(base::Sink::kErr,
                 fmt::format("easyncctl: cannot read {}: {}\n", f.path, f.reason));
  }
  return !files.empty();
}

// `check`: the settings files as files first (what the user may not read,
// what the reader refuses), then start-up and the checks of RunCheck.
int CheckAll(const app::CheckCommand& cmd, app::Runtime& rt) {
  app::CheckReport report(rt.out, cmd.json);
  const base::Result<std::string> dir = config::GetCurrentPath();
  if (dir.ok()) {
    const std::vector<app::UnreadableFile> files = app::UnreadableSettings(*dir);
    for (const app::UnreadableFile& f : files) {
      report.Line(fmt::format("settings {}", f.path), base::Error(f.reason));
    }
    if (!files.empty() || !app::CheckSettingsFile(*dir, report)) return report.Finish();
  }
  if (std::optional<int> status = app::StartServices(rt)) {
    report.Finish();
    return *status;
  }
  logging::EchoErrors(&rt.out);
  return Check(cmd, rt, report);
}

// `status`: the settings for the runtime directory, then what the last run
// and the journal left there; no other start-up step (no log file, no
// connection), so it can run after every run of the service.
int Status(app::Runtime& rt) {
  const base::Result<std::string> dir = config::GetCurrentPath();
  if (!dir.ok()) {
    rt.out.Err("easyncctl: " + dir.error().text());
    return base::kExitFailed;
  }
  base::Result<config::AppIni> settings = config::Setup(*dir);
  if (!settings.ok()) {
    rt.out.Err(std::string(config::kParseFailure) + settings.error().text());
    return base::kExitFailed;
  }
  rt.program_dir = *dir;
  rt.settings = std::move(*settings);
  const app::OutcomeFiles files = ReadOutcomeFiles(rt);
  app::Waiting waiting;
  waiting.in_doubt = files.ledger.InDoubtCount();
  waiting.write_backs = files.ledger.WaitingWrites().size();
  waiting.damaged = files.ledger.damaged().size();
  waiting.notes = files.problems;
  return app::RunStatus(rt.runtime_dir(), waiting, rt.out);
}

// Starts the services, then runs one command with what it uses.
int RunCommand(const app::CtlCommand& cmd, app::Runtime& rt, std::size_t& handled) {
  if (const auto* check = std::get_if<app::CheckCommand>(&cmd)) return CheckAll(*check, rt);
  if (ReportUnreadableSettings(rt)) return base::kExitFailed;
  if (std::holds_alternative<app::StatusCommand>(cmd)) return Status(rt);
  if (std::optional<int> status = app::StartServices(rt)) return *status;
  // Causes logged at ERROR (a statement's database error, say) also reach
  // the operator at the terminal.
  logging::EchoErrors(&rt.out);
  if (const auto* preview = std::get_if<app::PreviewCommand>(&cmd)) {
    const app::OutcomeFiles files = ReadOutcomeFiles(rt);
    return app::RunPreview(*preview, *rt.engine, rt.log, files.ledger, rt.out);
  }
  if (const auto* pending = std::get_if<app::PendingCommand>(&cmd)) {
    const app::OutcomeFiles files = ReadOutcomeFiles(rt);
    return app::RunPending(*pending, db::New(rt.conf, rt.out), *rt.engine, files, rt.out);
  }
  if (const auto* retry = std::get_if<app::RetryCommand>(&cmd)) return app::RunRetry(*retry, rt);
  if (const auto* lookup = std::get_if<app::LookupCommand>(&cmd)) {
    const app::OutcomeFiles files = ReadOutcomeFiles(rt);
    for (const std::string& p : files.problems) rt.out.Err("journal: " + p);
    return app::RunLookup(*lookup, *rt.engine, rt.log, files.ledger, app::ErpLookupQuery(*rt.erp),
                          rt.out);
  }
  if (const auto* resolve = std::get_if<app::ResolveCommand>(&cmd)) return Resolve(rt, *resolve);
  return Sync(rt, std::get<app::SyncCommand>(cmd), handled);
}

int Run(app::Runtime& rt, int argc, char** argv, std::size_t& handled) {
  const std::string program = argc > 0 ? argv[0] : "easyncctl";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const app::CtlCommand cmd = app::ParseCtl(args);
  if (std::holds_alternative<app::HelpRequest>(cmd)) {
    rt.out.Write(base::Sink::kOut, app::CtlUsage(program));
    return base::kExitOk;
  }
  if (std::holds_alternative<app::VersionRequest>(cmd)) {
    rt.out.Write(base::Sink::kOut, app::VersionText());
    return base::kExitOk;
  }
  if (const auto* usage = std::get_if<app::UsageError>(&cmd)) {
    rt.out.Write(base::Sink::kErr, program + ": " + usage->message + "\n" + app::CtlUsage(program));
    return base::kExitUsageOrSelection;
  }
  return RunCommand(cmd, rt, handled);
}

}  // namespace

int main(int argc, char** argv) {
  app::InstallStopHandlers(app::kCtlProgram.data());  // before any thread starts
  config::SetArgs(argc, argv);
  auto* rt = new app::Runtime;  // never destroyed: see easync's main
  rt->program = app::kCtlProgram;
  int status = base::kExitFailed;
  std::size_t handled = 0;
  try {
    status = Run(*rt, argc, argv, handled);
  } catch (const std::exception& e) {
    logging::stdlog::Print(rt->out, std::string("easyncctl: ") + e.what());
    status = base::kExitFailed;
  }
  // A document that went to the dispatcher and failed there failed on its
  // own: a stop signal that came meanwhile stopped nothing, so its status stands.
  const char* own = handled != 0 && status != base::kExitOk ? "the document failed" : "";
  app::EndRun(rt->out, app::kCtlProgram, app::DecideRunEnd(status, app::StopSignal(), own),
              handled);
}
