/*
 * Prints how the last run ended, followed by the waiting counts the caller has gathered. RunStatus
 * reads and parses the last-run file first; if either step fails it reports the reason and stops,
 * so the waiting counts are not printed either.
 */
#include "app/ctl_status.h"

#include <fmt/format.h>

#include <ctime>

#include "app/last_run.h"
#include "base/exit_status.h"
#include "base/regular_file.h"

namespace app {
namespace {

// Local date and time, as the log file's lines show them.
std::string LocalText(batch::SystemTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[64];
  // strftime returns the number of characters written, or 0 when they do not fit, so the string
  // takes just that many and is empty on failure.
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm));
}

}  // namespace

int RunStatus(const std::string& runtime_dir, const Waiting& waiting, base::Sink& sink) {
  // Joined without a separator, so runtime_dir must already end in a slash.
  const std::string path = runtime_dir + std::string(kLastRunFile);
  auto text = base::ReadRegularFile(path);
  // A read error is carried into the same Result as a parse error, so one branch below reports
  // both.
  base::Result<LastRun> run = text.ok() ? ParseLastRun(*text) : base::Result<LastRun>(text.error());
  if (!run.ok()) {
    sink.Err(fmt::format("easyncctl: no summary of a run of easync in {}: {}", path,
                         run.error().text()));
    return base::kExitFailed;
  }
  const batch::RunFigures& f = run->figures;
  const batch::BatchCounts& n = f.counts;
  // The cast drops the fraction: a run of 2.700 s started at exactly 10:00:00 shows as ended
  // 10:00:02, with the full 2.700 in brackets.
  const auto end = f.start + std::chrono::duration_cast<std::chrono::seconds>(f.duration);
  sink.Out(fmt::format("last run of easync: started {}, ended {} ({:.3f} s)", LocalText(f.start),
                       LocalText(end), f.duration.count()));
  sink.Out(fmt::format("exit status {}: {}", f.exit_status, ExitStatusMeaning(f.exit_status)));
  if (!run->reason.empty()) sink.Out("reason: " + run->reason);
  if (f.startup_failed) {
    sink.Out("records: none, the run ended in its start-up");
  } else {
    // The sent figure is derived: 5 accepted, 2 refused and 1 in doubt give sent 8. Failed, held
    // and skipped records are not part of it.
    sink.Out(fmt::format(
        "records: selected {}, sent {}, accepted {}, refused {}, failed {}, in doubt {}, held {}, "
        "skipped {}",
        n.selected, n.accepted + n.refused + n.in_doubt, n.accepted, n.refused, n.failed,
        n.in_doubt, n.held, n.skipped));
  }
  sink.Out("metrics: " + run->metrics);
  sink.Out(f.last_clean ? "last clean run: " + LocalText(*f.last_clean)
                        : std::string("last clean run: none yet"));
  if (waiting.in_doubt + waiting.write_backs + waiting.damaged == 0) {
    sink.Out("waiting for an operator: nothing");
  } else {
    sink.Out(fmt::format(
        "waiting for an operator: {} requests in doubt, {} write-backs pending, {} damaged "
        "journal lines; see easyncctl pending",
        waiting.in_doubt, waiting.write_backs, waiting.damaged));
  }
  for (const std::string& note : waiting.notes) sink.Out("journal: " + note);
  return base::kExitOk;
}

}  // namespace app
