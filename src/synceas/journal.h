#pragma once

// The journal of documents whose fate is not yet recorded. A line is appended
// before a request is written to the ERP, and settled once its outcome is
// recorded (written back, or kept in the pending file). A request that was
// written and whose verdict never came back (the time limit, a connection
// lost after the request, the process stopped or killed while waiting)
// leaves its line unsettled: the document is *in doubt*, since the ERP may
// hold it. A document of several bills also remembers here which of its
// bills the ERP accepted, so that a retry sends only the rest.
//
// File format (synceas/record_line.h), one event per line:
//   J1 <TAB> event <TAB> table <TAB> key <TAB> bill type <TAB> numbers
//      <TAB> time <TAB> checksum <LF>
// event: "sent" (the request is about to be written), "accepted" (the ERP
// accepted that bill), "refused" (the ERP refused it, or it was never
// written), "done" (the document's outcome is recorded: every earlier line of
// the document is settled; bill type and numbers are empty). `time` is the
// time of the event in seconds since the epoch; `numbers` the bill numbers
// joined by ",". Lines are appended with one write each and no fsync: they
// survive a killed process, not a lost machine. Every run that opens the
// journal first rewrites it with what is still unsettled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/regular_file.h"
#include "base/result.h"

namespace synceas {

inline constexpr std::string_view kJournalFileName = "easync.journal";

// One bill (or the material) of a document, as the journal names it.
struct JournalBill {
  std::string table;      // the write-back table, as the kind table names it
  std::string key;        // the record id, canonical
  std::string bill_type;  // "" for a material
  std::string numbers;    // bill numbers (the material number), joined by ","

  bool SameBill(const JournalBill& o) const;
  bool SameDocument(std::string_view table, std::string_view key) const;
};

// What is unsettled about one bill. A line that fails its checksum is kept as
// an entry in doubt, with whatever of it can be read: the document it may
// name is not sent again without --force, and the line stays in the file
// until an operator removes it or that document's outcome is recorded.
struct JournalEntry {
  enum class State { kInDoubt, kAccepted };
  JournalBill bill;
  State state = State::kInDoubt;
  int64_t sent_at = 0;           // seconds since the epoch
  std::size_t damaged_line = 0;  // the line's number when the line is damaged, else 0
  std::string raw;               // a damaged line as it stands, kept as it is
};

// The file <dir>/easync.journal. Used by one run under the run lock; not
// thread-safe.
class Journal {
 public:
  explicit Journal(std::string_view dir);

  const std::string& path() const { return path_; }

  // Reads the journal (a missing file is an empty one; a line may end in
  // CR LF). A torn last line gives a note ("ignored the torn last line 3 of
  // <path> (17 bytes)"); any other line that is not an event is kept as a
  // damaged entry in doubt, with a note ("kept damaged line 2 of <path>: it
  // may name <table> <key>; check that document in the ERP, then remove the
  // line"). Errors:
  // "read <path>: <reason>", "<path> is not a regular file (a FIFO)".
  base::Result<std::vector<std::string>> Load();

  // Load, then rewrites the file with only what is still unsettled (or
  // removes it when nothing is) and opens it for appending: a run that could
  // not write the journal learns it here, before anything is sent. Errors:
  // Load's, and "journal <path>: <step>: <reason>".
  base::Result<std::vector<std::string>> Open();

  // Appends one event (Open first). `now` is the time in seconds since the
  // epoch. Errors: "journal <path>: write: <reason>"; the event is then
  // not known either.
  base::Error Sent(const JournalBill& bill, int64_t now);
  base::Error Accepted(const JournalBill& bill, int64_t now);
  base::Error Refused(const JournalBill& bill, int64_t now);
  base::Error Done(std::string_view table, std::string_view key, int64_t now);

  // Everything unsettled, in the order first sent.
  const std::vector<JournalEntry>& entries() const { return entries_; }
  // The entries of one document (table compared without regard to case, key
  // canonical) in one state.
  std::vector<JournalEntry> Of(std::string_view table, std::string_view key,
                               JournalEntry::State state) const;
  std::size_t InDoubtCount() const;

 private:
  base::Error Append(std::string_view event, const JournalBill& bill, int64_t now);
  void Apply(std::string_view event, const JournalBill& bill, int64_t at);
  bool ApplyLine(std::string_view line);

  std::string dir_;
  std::string path_;
  std::vector<JournalEntry> entries_;
  std::size_t lines_ = 0;  // lines of the file as loaded
  bool rewrite_ = false;   // the file as loaded must be written anew (CR LF endings)
  base::Fd fd_;            // open for appending after Open
  std::string line_;       // the line being appended, kept for its buffer
};

}  // namespace synceas
