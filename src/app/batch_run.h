#pragma once

// One run of the batch as the easync program makes it: the pass itself, its
// summary line in the log file and the metrics file.

#include <string>
#include <string_view>

#include "app/last_run.h"
#include "app/run_end.h"
#include "base/error.h"
#include "batch/metrics.h"
#include "batch/service.h"
#include "logging/log.h"
#include "synceas/outcome.h"

namespace app {

// The metrics file's path for the MetricsFile setting: "" when the setting
// is empty (no file); the setting as it stands when it is absolute; else
// below `program_dir` (absolute, ending in "/"), like the log directory.
std::string MetricsPath(std::string_view setting, std::string_view program_dir);

// Writes the metrics of `f` to `path` atomically. The start of the last
// clean run is `f.start` when this run is clean, else the value kept in the
// file at `path` (the epoch when it holds none or cannot be read).
// `f.last_clean` is set to what the file now says.
base::Error WriteMetrics(const std::string& path, batch::RunFigures& f);

// What a run that ended in its start-up (started at `start`, `started` on
// the steady clock) leaves: the metrics file at `metrics_path` unless it is
// "" (start, duration, exit status, the clean-run state kept from the file)
// and the last-run file in `runtime_dir` unless it is "". A failure to write
// goes to `log`; with no log file yet (null) it goes unsaid.
void RecordStartupFailure(const std::string& metrics_path, const std::string& runtime_dir,
                          batch::SystemTime start, std::chrono::steady_clock::time_point started,
                          const RunEnd& end, logging::Log* log);

// Runs one pass of `service`, decides how the run ended (DecideRunEnd, with
// the stop signal that arrived at any time until then), then writes the INFO
// line
//   "easync run: selected N, accepted N, refused N, failed N, in doubt N,
//    skipped N, held N, exit status N, D s, documents in doubt N"
// (with the refusal backoff on, "held back N" follows "held N")
// (followed by "; " and the reason when the run failed) to `log` and, when
// `metrics_path` is not empty, the metrics file, both with that end's exit
// status; `outcomes` tells the documents in doubt and the damaged pending
// lines, then the last-run file in `runtime_dir` (app/last_run.h). A file
// that cannot be written is logged at ERROR; standard output and standard
// error keep their fixed lines. Returns the end.
RunEnd RunBatch(batch::Service& service, const synceas::Outcomes& outcomes, logging::Log& log,
                const std::string& metrics_path, const std::string& runtime_dir);

}  // namespace app
