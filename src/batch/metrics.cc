/*
 * Renders the figures of one run as gauges in the Prometheus text format, reads the last clean
 * run's time back out of such a text, and replaces the metrics file on disk. RenderMetrics appends
 * block after block to one string through Gauge, and CleanRun adds the clean-run state.
 * ReadLastClean looks for the sample that CleanRun writes, so a file can carry that time on to a
 * later run. RenderMetrics prints last_clean as given and does not consult IsClean: the caller
 * must settle it before rendering.
 */
#include "batch/metrics.h"

#include <fmt/format.h>

#include <charconv>

#include "base/durable_file.h"
#include "base/exit_status.h"
#include "base/text.h"

namespace batch {
namespace {

// Shared by CleanRun, which writes the sample, and ReadLastClean, which searches for it. After a
// change of this name, the time in a file already on disk is no longer found.
constexpr std::string_view kLastClean = "easync_last_clean_run_timestamp_seconds";
// The file holds no secret, and the collector reading it runs as another
// user: readable by everyone whatever the umask. Its error texts name the
// steps in the words the metrics file always used.
constexpr base::ReplaceOptions kReplace{
    .mode = 0644,
    .remove_when_empty = false,
    .steps = {.create = "create",
              .flush = "flush",
              .open_dir = "open its directory",
              .flush_dir = "flush its directory"},
};

// The cast drops the fraction: 1715000000.9 s after the epoch gives 1715000000.
int64_t EpochSeconds(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Writes name, help and value as they are, without escaping, so a line break in a help text would
// split the HELP line. The block ends in a line feed, which lets the next one be appended
// directly.
void Gauge(std::string& out, std::string_view name, std::string_view help, std::string_view value) {
  out += fmt::format("# HELP {0} {1}\n# TYPE {0} gauge\n{0} {2}\n", name, help, value);
}

void Gauge(std::string& out, std::string_view name, std::string_view help, int64_t value) {
  Gauge(out, name, help, std::to_string(value));
}

// Whether a clean run is known, and when the last one started: no timestamp
// at all rather than the epoch when none is known.
void CleanRun(std::string& out, const RunFigures& f) {
  Gauge(out, "easync_clean_run_known",
        "1 when a run in which no record failed is known, 0 when there was none yet.",
        f.last_clean.has_value() ? 1 : 0);
  if (f.last_clean.has_value()) {
    Gauge(out, kLastClean,
          "When the last run in which no record failed started, in seconds since the epoch.",
          EpochSeconds(*f.last_clean));
  }
}

}  // namespace

// Refusals pass only when all of them are repeats: refused 1 with refused_again 1 is clean,
// refused 2 with refused_again 1 is not. Skipped and held-back records and documents_in_doubt have
// no say.
bool IsClean(const RunFigures& f) {
  return f.exit_status == base::kExitOk && f.counts.refused == f.counts.refused_again &&
         f.counts.failed == 0 && f.counts.in_doubt == 0 && f.counts.held == 0 &&
         f.damaged_pending == 0;
}

std::string RenderMetrics(const RunFigures& f) {
  std::string out;
  Gauge(out, "easync_last_run_start_timestamp_seconds",
        "When the last easync run started, in seconds since the epoch.", EpochSeconds(f.start));
  // Formatted here because the integer overload would lose the fraction: 2345 ms becomes 2.345.
  Gauge(out, "easync_last_run_duration_seconds", "How long the last easync run took.",
        fmt::format("{:.3f}", f.duration.count()));
  // Returns before the counts, whose zeros would otherwise read as measured results.
  if (f.startup_failed) {
    Gauge(out, "easync_last_run_exit_status", "The exit status of the last run.", f.exit_status);
    CleanRun(out, f);
    return out;
  }
  Gauge(out, "easync_last_run_selected_records",
        "Records the last run's selection found (failed before, released, not synchronised).",
        f.counts.selected);
  Gauge(out, "easync_last_run_accepted_records", "Records the ERP accepted in the last run.",
        f.counts.accepted);
  Gauge(out, "easync_last_run_refused_records", "Records the ERP refused in the last run.",
        f.counts.refused);
  Gauge(out, "easync_last_run_failed_records",
        "Records that failed on the way in the last run (database, session, transport before the "
        "request).",
        f.counts.failed);
  Gauge(out, "easync_last_run_in_doubt_records",
        "Records of the last run whose request was written and no verdict came back (no answer, "
        "or an answer without a verdict).",
        f.counts.in_doubt);
  Gauge(out, "easync_last_run_skipped_records",
        "Records the last run left out because their unit is empty.", f.counts.skipped);
  Gauge(out, "easync_last_run_held_records",
        "Records the last run did not send again because their accepted outcome still waits in "
        "the pending file.",
        f.counts.held);
  Gauge(out, "easync_last_run_exit_status", "The exit status of the last run.", f.exit_status);
  Gauge(out, "easync_documents_in_doubt",
        "Requests in the journal that were written and got no verdict: the ERP may hold them.",
        f.documents_in_doubt);
  Gauge(out, "easync_pending_damaged_lines",
        "Damaged lines of the pending file kept for an operator to resolve.", f.damaged_pending);
  CleanRun(out, f);
  // held_back and refused_again live in counts but are written only here, after the clean-run
  // state, so the backoff gauges extend the file without moving an earlier line.
  if (f.refusals) {
    Gauge(out, "easync_last_run_held_back_records",
          "Records the last run did not send again: refused before, their interval not passed or "
          "parked, and their data unchanged.",
          f.counts.held_back);
    Gauge(out, "easync_last_run_refused_again_records",
          "Records the ERP refused in the last run that it had refused in a row before.",
          f.counts.refused_again);
    Gauge(out, "easync_last_run_new_refusals",
          "Records the ERP refused in the last run that were not refused before it (or whose data "
          "changed since).",
          f.refusals->new_refusals);
    Gauge(out, "easync_refused_records_backing_off",
          "Records refused in a row that wait for their interval before they are sent again.",
          f.refusals->backing_off);
    Gauge(out, "easync_refused_records_parked",
          "Records parked after refusals in a row: sent again when their data changes or after "
          "easyncctl retry.",
          f.refusals->parked);
    Gauge(out, "easync_oldest_refusal_age_seconds",
          "Seconds since the first refusal of the record backing off longest (0: none).",
          f.refusals->oldest_age);
  }
  return out;
}

std::optional<SystemTime> ReadLastClean(std::string_view text) {
  // The trailing space keeps out longer names that begin the same way, such as one ending in "_x".
  const std::string prefix = std::string(kLastClean) + " ";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // Moves on before the test below, so that its continue cannot loop on the same line. For a
    // last line without line feed this is size + 1, which ends the loop.
    at = end + 1;
    if (line.substr(0, prefix.size()) != prefix) continue;
    const std::string_view value = base::TrimSpace(line.substr(prefix.size()));
    int64_t seconds = 0;
    // from_chars stops at the first character that is no digit, so "1x" yields 1 without an error;
    // only comparing ptr with the end rejects it. A number too large for int64_t sets ec.
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // 0 is how files of earlier versions said that none was known.
    if (ec != std::errc() || ptr != value.data() + value.size() || seconds <= 0) {
      // The first matching line decides: an unreadable value ends the search.
      return std::nullopt;
    }
    return SystemTime(std::chrono::seconds(seconds));
  }
  return std::nullopt;
}

base::Error WriteFileAtomically(const std::string& path, std::string_view text) {
  const std::size_t slash = path.rfind('/');
  // Keeps the slash, so "/a.prom" gives "/" and not an empty text, which stands for a path without
  // a slash.
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return base::ReplaceFile("metrics file", dir, path, text, kReplace);
}

}  // namespace batch
