#include "app/batch_run.h"

#include <fmt/format.h>

#include <chrono>

#include "app/signals.h"
#include "config/read_file.h"
#include "logging/log_file.h"

namespace app {

std::string MetricsPath(std::string_view setting, std::string_view program_dir) {
  if (setting.empty()) return "";
  if (setting.front() == '/') return std::string(setting);
  return std::string(program_dir) + std::string(setting);
}

base::Error WriteMetrics(const std::string& path, batch::RunFigures f) {
  if (batch::IsClean(f)) {
    f.last_clean = f.start;
  } else {
    // A missing or unreadable earlier file means no clean run is known.
    auto before = config::ReadWholeFile(path);
    f.last_clean = before.ok() ? batch::ReadLastClean(*before).value_or(batch::SystemTime{})
                               : batch::SystemTime{};
  }
  return batch::WriteFileAtomically(path, batch::RenderMetrics(f));
}

int RunBatch(batch::Service& service, const std::string& metrics_path) {
  batch::RunFigures f;
  f.start = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  f.exit_status = service.EasBatch();
  f.counts = service.counts();
  // A stopped run ends by its signal; its figures say so, as a shell would.
  if (service.stopped() && StopSignal() != 0) f.exit_status = 128 + StopSignal();
  f.duration = std::chrono::steady_clock::now() - started;
  logging::Info({fmt::format(
      "easync run: selected {}, accepted {}, refused {}, skipped {}, held {}, exit status {}, "
      "{:.3f} s",
      f.counts.selected, f.counts.accepted, f.counts.refused, f.counts.skipped, f.counts.held,
      f.exit_status, f.duration.count())});
  if (!metrics_path.empty()) {
    const base::Error err = WriteMetrics(metrics_path, f);
    if (!err.ok()) logging::Error({"easync metrics", err});
  }
  return f.exit_status;
}

}  // namespace app
