#pragma once

// The metrics file: what one easync run did, in the text format of the
// node_exporter textfile collector, written so a reader never sees half a file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "batch/refusal_history.h"

namespace batch {

// The records of one pass of the batch.
struct BatchCounts {
  int64_t selected = 0;  // rows of the batch's selection
  int64_t accepted = 0;  // sent and accepted, outcome written back
  int64_t refused = 0;   // the ERP answered with a refusal
  int64_t failed = 0;    // failed on the way: database, session, transport before the request
  int64_t in_doubt = 0;  // the request was written and no verdict came back
  int64_t skipped = 0;   // left out for an empty unit, untouched
  int64_t held = 0;      // not sent again: its accepted outcome waits in the pending file
  // Not sent: refused before, its interval not passed or parked, and its
  // data unchanged (only with RefusalBackoff on).
  int64_t held_back = 0;
  // Of `refused`: records refused in a row before this run (only with
  // RefusalBackoff on); a clean run may have these.
  int64_t refused_again = 0;

  // The records that went to the dispatcher.
  int64_t handled() const { return accepted + refused + failed + in_doubt; }
};

using SystemTime = std::chrono::system_clock::time_point;

// What one run of easync did.
struct RunFigures {
  SystemTime start{};
  std::chrono::duration<double> duration{0};
  BatchCounts counts;
  int exit_status = 0;
  // After the run: requests in doubt in the journal (this run's and earlier
  // ones), and damaged lines of the pending file waiting for an operator.
  int64_t documents_in_doubt = 0;
  int64_t damaged_pending = 0;
  // Start of the last run in which no record failed; empty when none is known.
  std::optional<SystemTime> last_clean;
  // The run ended in its start-up (settings, log file, run lock, journal)
  // before anything was counted: only its start, duration, exit status and
  // the clean-run state are known.
  bool startup_failed = false;
  // The refusal history after the run; only with RefusalBackoff on.
  std::optional<RefusalFigures> refusals;
};

// True for a run in which no record failed: exit status 0, nothing refused
// (but records the refusal backoff knows refused already), failed, in doubt
// or held, and no damaged pending line.
bool IsClean(const RunFigures& f);

// The metrics of `f` in the textfile format, each with its HELP and TYPE
// lines: easync_last_run_start_timestamp_seconds,
// easync_last_run_duration_seconds, easync_last_run_{selected,accepted,
// refused,failed,in_doubt,skipped,held}_records, easync_last_run_exit_status,
// easync_documents_in_doubt, easync_pending_damaged_lines and
// easync_last_clean_run_timestamp_seconds (0 when no clean run is known);
// with f.refusals, then easync_last_run_{held_back,refused_again}_records,
// easync_last_run_new_refusals, easync_refused_records_{backing_off,parked}
// and easync_oldest_refusal_age_seconds.
// Timestamps are whole seconds since the epoch.
std::string RenderMetrics(const RunFigures& f);

// The last clean run's time from the text of an earlier metrics file; nothing
// when the text holds no readable value, or 0 (none known, in older files).
std::optional<SystemTime> ReadLastClean(std::string_view text);

// Replaces the file `path` by `text` atomically (base::ReplaceFile): writes
// <path>.tmp, flushes it to disk, renames it over `path` and flushes the
// directory. A reader sees the old file or the new one, never a part; an
// empty text is written, not a removal. The file gets mode 0644 whatever the
// umask: it holds no secret, and the collector reading it runs as another
// user. On failure the temporary file is removed and the error is "metrics
// file <path>: <step>: <reason>", the step one of "create <tmp>", "chmod
// <tmp>", "write <tmp>", "flush <tmp>", "close <tmp>", "rename", "open its
// directory" or "flush its directory".
base::Error WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace batch
