#pragma once

// The pending file: outcomes the ERP accepted whose write-back to the
// database failed, kept in a small file in the runtime directory until a
// later run has applied them, so that no accepted outcome is lost and no such
// record is sent again meanwhile.
//
// File format (synceas/record_line.h), one line per entry:
//   P1 <TAB> table <TAB> key <TAB> what <TAB> checksum <LF>
// where `what` is "issync=1" or "msg=" followed by the text.
//
// A line that is not an entry is never dropped silently: a torn last line
// (an append that a crash cut short, whose record is then still in the
// journal, in doubt) is skipped with a note; any other damaged line is kept
// in the file as it stands until an operator removes it, reported at every
// load, and the record it may name counts as pending meanwhile.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "synceas/record_line.h"

namespace synceas {

inline constexpr std::string_view kPendingFileName = "easync.pending";

// One outcome still to be written back.
struct PendingWrite {
  enum class What { kIssync, kMsg };
  std::string table;  // the write-back table, as the kind table names it
  std::string key;    // the record id
  What what = What::kIssync;
  std::string msg;  // for kMsg: the text for the msg column (any bytes)

  bool operator==(const PendingWrite&) const = default;
};

// A damaged line kept in the file, and the record it may name (table and
// key read without the checksum's word; empty when not even that is there).
struct DamagedPending {
  BadLine line;
  std::string table;
  std::string key;
};

// What Load found.
struct PendingLoad {
  std::vector<PendingWrite> entries;    // in file order
  std::vector<DamagedPending> damaged;  // kept in the file, reported every time
  std::vector<std::string> notes;       // one per torn last line skipped, for the log
};

// The file <dir>/easync.pending. The object keeps what it loaded, appended or
// rewrote, for Contains. Meant to be used by one run under the run lock; not
// thread-safe.
class PendingFile {
 public:
  // `dir` is the runtime directory; a "/" is put between it and the file
  // name when it does not end in one. Nothing is read yet.
  explicit PendingFile(std::string_view dir);

  const std::string& path() const { return path_; }

  // Reads every entry. A missing file is no entry and no error. A torn last
  // line gives a note ("ignored the torn last line 3 of <path> (17 bytes)");
  // a last line that lost only its line feed is whole (its checksum matches)
  // and counts; every other line that is not an entry is damaged. Errors:
  // "read <path>: <reason>", "<path> is not a regular file (a FIFO)".
  base::Result<PendingLoad> Load();

  // Adds one line and makes it durable before returning: fsync of the file,
  // and of the directory when the file was created. Errors: "pending
  // write-back <path>: <step>: <reason>".
  base::Error Append(const PendingWrite& entry);

  // Replaces the file with exactly `entries`, followed by the damaged lines
  // the last Load found, as they stood: written to <path>.tmp, fsynced,
  // renamed over the file, then the directory fsynced; with nothing to
  // write the file is removed. On failure the old file stays as it was.
  // Errors as Append's.
  base::Error Rewrite(const std::vector<PendingWrite>& entries);

  // Whether an entry or a damaged line names this record (table names
  // compared without regard to case, as the server compares them; keys in
  // their canonical form).
  bool Contains(std::string_view table, std::string_view key) const;

  // What this object knows (after Load, Append, Rewrite).
  const std::vector<PendingWrite>& entries() const { return entries_; }
  const std::vector<DamagedPending>& damaged() const { return damaged_; }

 private:
  std::string dir_;
  std::string path_;
  std::vector<PendingWrite> entries_;
  std::vector<DamagedPending> damaged_;
};

// The line of one entry, line feed included; and its reading back (false for
// anything that is not exactly such a line without its line feed).
std::string PendingLine(const PendingWrite& entry);
bool ParsePendingLine(std::string_view line, PendingWrite& out);

}  // namespace synceas
