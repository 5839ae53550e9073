#pragma once

// One run of the batch as the easync program makes it: the pass itself, its
// summary line in the log file and the metrics file.

#include <string>
#include <string_view>

#include "base/error.h"
#include "batch/metrics.h"
#include "batch/service.h"

namespace app {

// The metrics file's path for the MetricsFile setting: "" when the setting
// is empty (no file); the setting as it stands when it is absolute; else
// below `program_dir` (absolute, ending in "/"), like the log directory.
std::string MetricsPath(std::string_view setting, std::string_view program_dir);

// Writes the metrics of `f` to `path` atomically. The start of the last
// clean run is `f.start` when this run is clean, else the value kept in the
// file at `path` (the epoch when it holds none or cannot be read).
base::Error WriteMetrics(const std::string& path, batch::RunFigures f);

// Runs one pass of `service`, then writes the INFO line
//   "easync run: selected N, accepted N, refused N, skipped N, held N, exit status N,
//    D s"
// to the log file and, when `metrics_path` is not empty, the metrics file. A
// metrics file that cannot be written is logged at ERROR; standard output
// and standard error keep their fixed lines. A pass that a stop signal cut
// short is reported with exit status 128 + the signal's number, the status
// the process then ends with. Returns the pass's exit status.
int RunBatch(batch::Service& service, const std::string& metrics_path);

}  // namespace app
