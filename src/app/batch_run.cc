#include "app/batch_run.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "app/signals.h"
#include "base/regular_file.h"

namespace app {

std::string MetricsPath(std::string_view setting, std::string_view program_dir) {
  if (setting.empty()) return "";
  if (setting.front() == '/') return std::string(setting);
  return std::string(program_dir) + std::string(setting);
}

base::Error WriteMetrics(const std::string& path, batch::RunFigures& f) {
  if (!f.startup_failed && batch::IsClean(f)) {
    f.last_clean = f.start;
  } else {
    // A missing or unreadable earlier file means no clean run is known.
    auto before = base::ReadRegularFile(path);
    f.last_clean = before.ok() ? batch::ReadLastClean(*before) : std::nullopt;
  }
  // Something else in its place (a FIFO a reader waits on, a directory) is
  // refused rather than replaced.
  // The non-throwing forms: a directory easync may not search is a failure
  // to write the metrics, not the run's.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    return base::Error("metrics file " + path + " is not a regular file");
  }
  return batch::WriteFileAtomically(path, batch::RenderMetrics(f));
}

namespace {

// The metrics file, then the last-run file; `f` gets the clean-run state the
// metrics file kept. Failures go to `log`; without one (a start-up that
// failed before its log file) nothing is said: standard error keeps the
// start-up's own lines.
void LeaveFigures(batch::RunFigures& f, LastRun& run, const std::string& metrics_path,
                  const std::string& runtime_dir, logging::Log* log) {
  const auto report = [&](const base::Error& err, const char* what) {
    if (log != nullptr) log->Error({what, err});
  };
  if (!metrics_path.empty()) {
    const base::Error err = WriteMetrics(metrics_path, f);
    run.metrics = err.ok() ? "written to " + metrics_path : "not written: " + err.text();
    if (!err.ok()) report(err, "easync metrics");
  }
  if (runtime_dir.empty()) return;
  run.figures = f;
  if (base::Error err = WriteLastRun(runtime_dir, run); !err.ok()) report(err, "easync last run");
}

}  // namespace

void RecordStartupFailure(const std::string& metrics_path, const std::string& runtime_dir,
                          batch::SystemTime start, std::chrono::steady_clock::time_point started,
                          const RunEnd& end, logging::Log* log) {
  batch::RunFigures f;
  f.start = start;
  f.duration = std::chrono::steady_clock::now() - started;
  f.exit_status = end.status;
  f.startup_failed = true;
  LastRun run;
  run.reason = end.reason.empty() ? "the start-up failed" : end.reason;
  LeaveFigures(f, run, metrics_path, runtime_dir, log);
}

RunEnd RunBatch(batch::Service& service, const synceas::Outcomes& outcomes, logging::Log& log,
                const std::string& metrics_path, const std::string& runtime_dir) {
  batch::RunFigures f;
  f.start = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  const int status = service.EasBatch();
  f.counts = service.counts();
  RunEnd end = DecideRunEnd(status, StopSignal(), service.reason());
  f.exit_status = end.status;
  f.documents_in_doubt = static_cast<int64_t>(outcomes.in_doubt());
  f.damaged_pending = static_cast<int64_t>(outcomes.damaged());
  f.duration = std::chrono::steady_clock::now() - started;
  f.refusals = service.refusal_figures();
  const batch::BatchCounts& n = f.counts;
  // Records held back by the refusal backoff are counted only with it on.
  const std::string held_back =
      f.refusals ? fmt::format(", held back {}", n.held_back) : std::string();
  std::string line = fmt::format(
      "easync run: selected {}, accepted {}, refused {}, failed {}, in doubt {}, skipped {}, "
      "held {}{}, exit status {}, {:.3f} s, documents in doubt {}",
      n.selected, n.accepted, n.refused, n.failed, n.in_doubt, n.skipped, n.held, held_back,
      f.exit_status, f.duration.count(), f.documents_in_doubt);
  if (!end.reason.empty()) line += "; " + end.reason;
  if (end.reason.empty()) {
    log.Info({line});
  } else {
    log.Error({line});
  }
  LastRun run;
  run.reason = end.reason;
  run.pending_writes = static_cast<int64_t>(outcomes.waiting());
  LeaveFigures(f, run, metrics_path, runtime_dir, &log);
  return end;
}

}  // namespace app
