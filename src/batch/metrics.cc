#include "batch/metrics.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/exit_status.h"
#include "base/regular_file.h"
#include "base/text.h"

namespace batch {
namespace {

constexpr std::string_view kLastClean = "easync_last_clean_run_timestamp_seconds";
constexpr mode_t kFileMode = 0644;

int64_t EpochSeconds(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void Gauge(std::string& out, std::string_view name, std::string_view help, std::string_view value) {
  out += fmt::format("# HELP {0} {1}\n# TYPE {0} gauge\n{0} {2}\n", name, help, value);
}

void Gauge(std::string& out, std::string_view name, std::string_view help, int64_t value) {
  Gauge(out, name, help, std::to_string(value));
}

base::Error SystemError(const std::string& path, std::string_view step) {
  return base::Error(fmt::format("metrics file {}: {}: {}", path, step, base::ErrnoText(errno)));
}

// Flushes the directory holding `path`, so the rename itself is on disk.
base::Error SyncDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError(path, "open its directory");
  const bool synced = ::fsync(fd) == 0;
  base::Error err = synced ? base::Error() : SystemError(path, "flush its directory");
  (void)::close(fd);
  return err;
}

// Writes and flushes the temporary file; the caller removes it on failure.
base::Error WriteTemporary(const std::string& path, const std::string& tmp, std::string_view text) {
  // A fresh file of our own: whatever stands at the temporary name (a stale
  // file, a link planted in a shared directory, a FIFO) is removed, and the
  // file is created exclusively, never followed or waited on.
  (void)::unlink(tmp.c_str());
  const int fd = ::open(
      tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (fd < 0) return SystemError(path, "create " + tmp);
  base::Error err;
  // The mode given to open is narrowed by the umask (the service's is 0027),
  // which would keep the collector's own user from reading the file.
  if (::fchmod(fd, kFileMode) != 0) {
    err = SystemError(path, "chmod " + tmp);
  } else if (!base::WriteAll(fd, text)) {
    err = SystemError(path, "write " + tmp);
  } else if (::fsync(fd) != 0) {
    err = SystemError(path, "flush " + tmp);
  }
  if (::close(fd) != 0 && err.ok()) err = SystemError(path, "close " + tmp);
  return err;
}

}  // namespace

bool IsClean(const RunFigures& f) {
  return f.exit_status == base::kExitOk && f.counts.refused == 0 && f.counts.failed == 0 &&
         f.counts.in_doubt == 0 && f.counts.held == 0 && f.damaged_pending == 0;
}

std::string RenderMetrics(const RunFigures& f) {
  std::string out;
  Gauge(out, "easync_last_run_start_timestamp_seconds",
        "When the last easync run started, in seconds since the epoch.", EpochSeconds(f.start));
  Gauge(out, "easync_last_run_duration_seconds", "How long the last easync run took.",
        fmt::format("{:.3f}", f.duration.count()));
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
  Gauge(out, kLastClean,
        "When the last run in which no record failed started, in seconds since the epoch (0: none "
        "known).",
        EpochSeconds(f.last_clean));
  return out;
}

std::optional<SystemTime> ReadLastClean(std::string_view text) {
  const std::string prefix = std::string(kLastClean) + " ";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, prefix.size()) != prefix) continue;
    const std::string_view value = base::TrimSpace(line.substr(prefix.size()));
    int64_t seconds = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || ptr != value.data() + value.size() || seconds < 0) return std::nullopt;
    return SystemTime(std::chrono::seconds(seconds));
  }
  return std::nullopt;
}

base::Error WriteFileAtomically(const std::string& path, std::string_view text) {
  // A symbolic link stays: the file it leads to is replaced.
  const std::string target = base::ReplacementTarget(path);
  // Beside the target (a rename never crosses file systems), and not ending
  // in .prom, so the collector never reads it half written.
  const std::string tmp = target + "." + std::to_string(::getpid()) + ".tmp";
  base::Error err = WriteTemporary(path, tmp, text);
  if (err.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) err = SystemError(path, "rename");
  if (!err.ok()) {
    (void)::unlink(tmp.c_str());
    return err;
  }
  return SyncDirectory(target);
}

}  // namespace batch
