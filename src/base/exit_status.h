#pragma once

// The exit statuses of both programs: easync (the batch) and easyncctl (the
// operators' companion). Each number has one sense for both; what it means
// for each program is said at its value. Every place that returns or tests
// an exit status names it from here.
//
// The same values are listed for users in README.md ("Exit statuses"),
// docs/operations.md (the exit statuses of easync in detail, and those of
// easyncctl), docs/failures.md ("Exit statuses, all together"), the EXIT
// STATUS sections of packaging/man/easync.8 and packaging/man/easyncctl.8,
// and easyncctl's usage text (app/ctl.cc): change them together.

namespace base {

// easync: the run completed, also when records failed or were refused (each
//   failure has its console line); also -h / -help (the usage text on
//   standard error).
// easyncctl: the command did its work (sync: the document was synchronised;
//   preview: built; check: every check passed; lookup: every query got an
//   answer; resolve: the finding was recorded); also -h and version.
inline constexpr int kExitOk = 0;

// easync: start-up failed (settings, connection text, log file), the lock
//   file, the pending file or the journal cannot be used, the daily rotation
//   could not open the next log file, or an unexpected exception ended it.
// easyncctl: the command failed, the reason on standard error (sync: also in
//   the document's msg; check: its FAIL lines; lookup: a query without an
//   answer); sync refuses a document whose outcome is pending, or that is
//   marked synchronised or in doubt (without --force); resolve finds nothing
//   in doubt; start-up failed as for easync, or a settings file is
//   unreadable.
// Silently, when a stop signal ended the wait for the run lock: the process
// then ends by that signal instead (app/run_end.h).
inline constexpr int kExitFailed = 1;

// easync: a command-line error (the message and the usage text on standard
//   error), or the batch's selection of records failed (the reason on
//   standard error; no record was handled).
// easyncctl: a usage error (also a KEY with leading zeros), before anything
//   is read or sent.
inline constexpr int kExitUsageOrSelection = 2;

// easync: another run holds the run lock; nothing was selected or sent.
// easyncctl: sync and resolve only; another run still held the run lock
//   after app::kCtlLockWait (60 seconds).
inline constexpr int kExitRunLocked = 3;

// easync: the ERP accepted a record whose outcome could be neither written
//   back nor kept in the pending file, or the journal could not be written;
//   nothing more was sent (the cause on standard error and in the summary
//   line).
// easyncctl: sync and resolve only; the same for its document.
inline constexpr int kExitOutcomeNotKept = 4;

// easync and easyncctl: a stop signal (SIGTERM, SIGINT, SIGHUP) ended the
// run; the process ends by that signal, so a shell sees 128 + its number
// (143 for SIGTERM), and the summary line and the metrics file say the same.
inline constexpr int kExitSignalBase = 128;
constexpr int ExitStatusOfSignal(int signal) { return kExitSignalBase + signal; }

}  // namespace base
