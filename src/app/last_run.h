#pragma once

// What a run of easync leaves for `easyncctl status`: its summary, in the
// file "last-run" of the runtime directory, replaced at the end of each run
// (also one that failed in its start-up once the settings were read).

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "batch/metrics.h"

namespace app {

inline constexpr std::string_view kLastRunFile = "last-run";

struct LastRun {
  batch::RunFigures figures;        // start, duration, counts, exit status, clean-run state
  std::string reason;               // why the run did not complete; "" otherwise
  int64_t pending_writes = 0;       // accepted outcomes whose write-back waits in the journal
  std::string metrics = "not set";  // "written to <path>", "not set", "not written: <why>"
};

// The file's text: one "name=value" per line.
std::string RenderLastRun(const LastRun& run);
// Reads it back; an error names what is unreadable.
base::Result<LastRun> ParseLastRun(std::string_view text);

// Replaces <runtime_dir>last-run (mode 0644: counts and times, no secret).
base::Error WriteLastRun(const std::string& runtime_dir, const LastRun& run);

// What an exit status of easync means, in a few words.
std::string ExitStatusMeaning(int status);

}  // namespace app
