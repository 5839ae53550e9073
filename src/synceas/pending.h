#pragma once

// The pending write-back journal: outcomes the ERP accepted whose write-back
// to the database failed, kept in a small file in the runtime directory until
// a later run has applied them, so that no accepted outcome is lost and no
// such record is sent again meanwhile.
//
// File format: one line per entry, fields separated by a tab:
//   P1 <TAB> table <TAB> key <TAB> what <TAB> checksum <LF>
// where `what` is "issync=1" or "msg=" followed by the text, and `checksum`
// is the FNV-1a 32-bit hash (8 lower-case hex digits) of everything before
// its tab. In table, key and the text, "%", tab, line feed, carriage return
// and the other control bytes (below 0x20, and 0x7F) are written as "%XX"
// (two upper-case hex digits); every other byte as it is, so Chinese text
// stays readable and invalid UTF-8 comes back byte for byte. A line that
// does not parse or whose checksum does not match is not an entry.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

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

// What Load found: the entries in file order, and one note per line it
// ignored (a torn last line left by a crash, a damaged line), for the log.
struct PendingLoad {
  std::vector<PendingWrite> entries;
  std::vector<std::string> notes;
};

// The journal file <dir>/easync.pending. The object keeps the entries it
// loaded, appended or rewrote, for Contains. Meant to be used by one run
// under the run lock; not thread-safe.
class PendingFile {
 public:
  // `dir` is the runtime directory; a "/" is put between it and the file
  // name when it does not end in one. Nothing is read yet.
  explicit PendingFile(std::string_view dir);

  const std::string& path() const { return path_; }

  // Reads every entry. A missing file is no entry and no error. A torn last
  // line (an append cut short by a crash) and any other line that is not an
  // entry are skipped, each with a note naming the file and the line
  // ("ignored the torn last line 3 of <path> (17 bytes)", "ignored line 2 of
  // <path>: not a pending write-back"); a last line that lost only its line
  // feed is whole (its checksum matches) and counts. Replaces the entries
  // this object knows. Error: "read <path>: <reason>".
  base::Result<PendingLoad> Load();

  // Adds one line and makes it durable before returning: fsync of the file,
  // and of the directory when the file was created. A torn last line left by
  // a crash is closed off first so that it stays a line of its own (which
  // Load then skips). Errors: "pending write-back <path>: <step>: <reason>".
  base::Error Append(const PendingWrite& entry);

  // Replaces the file with exactly `entries`: written to <path>.tmp,
  // fsynced, renamed over the file, then the directory fsynced; an empty
  // list removes the file instead. On failure the old file stays as it was.
  // Errors as Append's.
  base::Error Rewrite(const std::vector<PendingWrite>& entries);

  // Whether an entry for this record is known (table names compared without
  // regard to case, as the server compares them; keys exactly).
  bool Contains(std::string_view table, std::string_view key) const;

  // The entries known to this object (after Load, Append, Rewrite).
  const std::vector<PendingWrite>& entries() const { return entries_; }

 private:
  std::string dir_;
  std::string path_;
  std::vector<PendingWrite> entries_;
};

// The line of one entry, line feed included; and its reading back (false for
// anything that is not exactly such a line without its line feed).
std::string PendingLine(const PendingWrite& entry);
bool ParsePendingLine(std::string_view line, PendingWrite& out);

}  // namespace synceas
