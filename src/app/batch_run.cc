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

base::Error WriteMetrics(const std::string& path, batch::RunFigures f) {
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

void WriteStartupMetrics(const std::string& path, batch::SystemTime start,
                         std::chrono::steady_clock::time_point started, int exit_status,
                         logging::Log* log, base::Sink& out) {
  if (path.empty()) return;
  batch::RunFigures f;
  f.start = start;
  f.duration = std::chrono::steady_clock::now() - started;
  f.exit_status = exit_status;
  f.startup_failed = true;
  const base::Error err = WriteMetrics(path, f);
  if (err.ok()) return;
  // Without a log file the cause goes to standard error.
  if (log != nullptr) {
    log->Error({"easync metrics", err});
  } else {
    out.Write(base::Sink::kErr, "easync metrics: " + err.text() + "\n");
  }
}

RunEnd RunBatch(batch::Service& service, const synceas::Outcomes& outcomes, logging::Log& log,
                const std::string& metrics_path) {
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
  const batch::BatchCounts& n = f.counts;
  std::string line = fmt::format(
      "easync run: selected {}, accepted {}, refused {}, failed {}, in doubt {}, skipped {}, "
      "held {}, exit status {}, {:.3f} s, documents in doubt {}",
      n.selected, n.accepted, n.refused, n.failed, n.in_doubt, n.skipped, n.held, f.exit_status,
      f.duration.count(), f.documents_in_doubt);
  if (!end.reason.empty()) line += "; " + end.reason;
  if (end.reason.empty()) {
    log.Info({line});
  } else {
    log.Error({line});
  }
  if (!metrics_path.empty()) {
    const base::Error err = WriteMetrics(metrics_path, f);
    if (!err.ok()) log.Error({"easync metrics", err});
  }
  return end;
}

}  // namespace app
