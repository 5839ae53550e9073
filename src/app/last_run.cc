/*
 * Turns the figures of a run into lines of the form name=value, writes them to a file in the
 * runtime directory, reads such text back, and puts exit statuses into words. RenderLastRun and
 * ParseLastRun are tied together only by the names of the lines, so a name changed in one must
 * change in the other. The order of the lines is free, because the parser collects them in a map
 * before it looks at any of them.
 */
#include "app/last_run.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <map>

#include "base/durable_file.h"
#include "base/exit_status.h"

namespace app {
namespace {

// Fractions of a second are dropped, so a time read back can be earlier than the one rendered.
int64_t Seconds(batch::SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// One line per value: a text value keeps no line break.
std::string OneLine(std::string text) {
  // Without this, a reason such as "x", a line break and "failed=9" would be read back as a line
  // of its own and replace the real count of failures.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

base::Result<int64_t> Number(const std::map<std::string, std::string>& values,
                             const std::string& name) {
  const auto it = values.find(name);
  if (it == values.end()) return base::Error("last-run has no " + name);
  int64_t n = 0;
  const std::string& v = it->second;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole value must be one number: "12x" stops at the x and is refused, as are an empty value
  // and one too large for 64 bits.
  if (ec != std::errc() || end != v.data() + v.size()) {
    return base::Error("last-run: " + name + " is not a number");
  }
  return n;
}

}  // namespace

std::string RenderLastRun(const LastRun& run) {
  const batch::RunFigures& f = run.figures;
  const batch::BatchCounts& n = f.counts;
  std::string out = fmt::format(
      "start={}\nduration={:.3f}\nexit_status={}\nstartup_failed={}\nselected={}\naccepted={}\n"
      "refused={}\nfailed={}\nin_doubt={}\nskipped={}\nheld={}\ndocuments_in_doubt={}\n"
      "damaged_pending={}\npending_writes={}\nmetrics={}\nreason={}\n",
      Seconds(f.start), f.duration.count(), f.exit_status, f.startup_failed ? 1 : 0, n.selected,
      n.accepted, n.refused, n.failed, n.in_doubt, n.skipped, n.held, f.documents_in_doubt,
      f.damaged_pending, run.pending_writes, OneLine(run.metrics), OneLine(run.reason));
  // The line is left out when there is no such time, and the parser takes its absence to mean just
  // that.
  if (f.last_clean) out += fmt::format("last_clean={}\n", Seconds(*f.last_clean));
  return out;
}

base::Result<LastRun> ParseLastRun(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const auto eq = line.find('=');
    // The first "=" ends the name, so a value may contain more of them. A line without one is
    // skipped, and of two lines with the same name the later counts.
    if (eq != std::string_view::npos) values[std::string(line.substr(0, eq))] = line.substr(eq + 1);
  }
  LastRun run;
  batch::RunFigures& f = run.figures;
  // The pointers lead into `run`, so the loop below fills the result in place. A new count needs a
  // row here and a line in RenderLastRun; these rows are required, so text without the new line is
  // then refused.
  struct Field {
    const char* name;
    int64_t* into;
  } fields[] = {{"selected", &f.counts.selected},
                {"accepted", &f.counts.accepted},
                {"refused", &f.counts.refused},
                {"failed", &f.counts.failed},
                {"in_doubt", &f.counts.in_doubt},
                {"skipped", &f.counts.skipped},
                {"held", &f.counts.held},
                {"documents_in_doubt", &f.documents_in_doubt},
                {"damaged_pending", &f.damaged_pending},
                {"pending_writes", &run.pending_writes}};
  for (const Field& field : fields) {
    auto n = Number(values, field.name);
    if (!n.ok()) return n.error();
    *field.into = *n;
  }
  auto start = Number(values, "start");
  if (!start.ok()) return start.error();
  f.start = batch::SystemTime(std::chrono::seconds(*start));
  auto status = Number(values, "exit_status");
  if (!status.ok()) return status.error();
  f.exit_status = static_cast<int>(*status);
  // Looking up a missing name with [] yields an empty string, so a missing flag reads as false, a
  // missing duration as 0 and missing texts as empty, not as errors.
  f.startup_failed = values["startup_failed"] == "1";
  f.duration = std::chrono::duration<double>(std::strtod(values["duration"].c_str(), nullptr));
  if (values.contains("last_clean")) {
    auto clean = Number(values, "last_clean");
    // A value that is not a number leaves the time unset and does not fail the parse, unlike the
    // start and the counts.
    if (clean.ok()) f.last_clean = batch::SystemTime(std::chrono::seconds(*clean));
  }
  run.metrics = values["metrics"];
  run.reason = values["reason"];
  return run;
}

base::Error WriteLastRun(const std::string& runtime_dir, const LastRun& run) {
  // Mode 0644 lets other users read the file, while only its owner can write it.
  constexpr base::ReplaceOptions kReplace{.mode = 0644, .remove_when_empty = false, .steps = {}};
  return base::ReplaceFile("last-run file", runtime_dir, runtime_dir + std::string(kLastRunFile),
                           RenderLastRun(run), kReplace);
}

std::string ExitStatusMeaning(int status) {
  switch (status) {
    case base::kExitOk:
      return "the run completed (records that failed have their own lines)";
    case base::kExitFailed:
      return "the start-up failed, or the journal could not be used";
    case base::kExitUsageOrSelection:
      return "a command-line error, or the selection of records failed";
    case base::kExitRunLocked:
      return "another run held the run lock; nothing was sent";
    case base::kExitOutcomeNotKept:
      return "an accepted outcome could be neither written back nor kept; the run stopped";
    default:
      break;
  }
  // For signal 15 the status is kExitSignalBase + 15 and the text "stopped by signal 15
  // (SIGTERM)". sigabbrev_np gives "TERM" without the prefix, and null for a number it does not
  // know, which is then shown alone.
  if (status > base::kExitSignalBase) {
    const int signal = status - base::kExitSignalBase;
    const char* name = sigabbrev_np(signal);
    return fmt::format("stopped by signal {}{}", signal, name ? fmt::format(" (SIG{})", name) : "");
  }
  return "an unknown status";
}

}  // namespace app
