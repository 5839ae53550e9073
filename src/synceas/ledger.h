#pragma once

// The ledger: the one record of what the ERP may hold. It knows a bill by what
// the ERP itself knows of it, its bill type and bill number, whichever
// document planned it; a material by its record. For each it keeps:
//   in doubt   a request was written and no verdict came back (the time
//              limit, a connection lost after the request, the process
//              stopped, killed or powered off while waiting);
//   accepted   the ERP accepted the bill; once its document's outcome is
//              recorded the bill stays known for the retention time, so
//              that no other document sends it again;
//   waiting    a document the ERP accepted whose write-back is not yet done
//              (it failed, or the process died before it): it is written
//              back at the next start and not sent again meanwhile.
// A refusal (a verdict) or a request that never left forgets the bill.
//
// File <runtime>/easync.journal, one event per line (synceas/record_line.h):
//   J1 <TAB> event <TAB> table <TAB> key <TAB> bill type <TAB> number
//      <TAB> time <TAB> checksum <LF>
//     event "sent", "accepted", "refused": one bill (or the material) of the
//     document table/key; "recorded": a bill accepted whose document was
//     recorded at `time`; "done": the document's outcome is recorded (bill
//     type and number empty); "open": a run opened the ledger (table, key,
//     bill type and number empty). Lines written before the ledger knew bills
//     one by one may join several numbers with ",".
//   W1 <TAB> table <TAB> key <TAB> record id <TAB> what <TAB> msg <TAB> time
//      <TAB> checksum <LF>
//     an accepted outcome waiting for its write-back ("issync" or "msg").
//   R1 <TAB> table <TAB> key <TAB> decision <TAB> what <TAB> user <TAB> time
//      <TAB> checksum <LF>
//     an operator's finding on a document in doubt (`easyncctl resolve`):
//     "held" or "absent", what it settled, who ran it; kept for the listings
//     for the retention time. Its effect is in the events beside it.
// A line that fails its checksum is kept as it stands and reported; the
// document it may name is held (not sent, listed) until an operator settles
// it or that document's outcome is recorded.
//
// A bill's "sent" line and a waiting write-back reach the disk (fdatasync)
// before the request is written or the run goes on; a material's "sent" line
// does not need to (a material in doubt is sent again by design). Lookups are
// hashed: constant time whatever the size.
//
// Used by one run under the run lock; not thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/regular_file.h"
#include "base/result.h"

namespace synceas {

inline constexpr std::string_view kLedgerFileName = "easync.journal";
// The file of write-backs of earlier versions, read once and folded in.
inline constexpr std::string_view kLegacyPendingFileName = "easync.pending";
inline constexpr int64_t kDefaultRetentionDays = 400;

// A request as the ledger records it: the document it belongs to (its
// write-back table, as the kind table names it, and its canonical key), the
// bill type ("" for a material) and its numbers (the material number).
struct LedgerRequest {
  std::string table;
  std::string key;
  std::string bill_type;
  std::vector<std::string> numbers;

  bool material() const { return bill_type.empty(); }
  // The numbers joined by ",", as messages show them.
  std::string JoinedNumbers() const;
};

// What the ledger knows of one bill.
struct BillState {
  enum class State { kInDoubt, kAccepted, kRecorded };
  std::string bill_type;
  std::string number;
  std::string table;  // the document that sent it
  std::string key;
  State state = State::kInDoubt;
  int64_t at = 0;  // sent (in doubt), accepted, or recorded at: seconds since the epoch
};

// A material whose request had no verdict yet.
struct MaterialState {
  std::string table;
  std::string key;
  std::string number;
  int64_t sent_at = 0;
};

// An accepted (or failed) outcome waiting for its write-back.
struct WaitingWrite {
  enum class What { kIssync, kMsg };
  std::string table;      // the write-back table
  std::string key;        // the document's key, canonical
  std::string record_id;  // the row written back
  What what = What::kIssync;
  std::string msg;  // for kMsg
  int64_t at = 0;

  bool operator==(const WaitingWrite&) const = default;
};

// An operator's finding on a document in doubt (`easyncctl resolve`).
struct Resolution {
  std::string table;     // the document, as the kind table names its table
  std::string key;       // canonical
  std::string decision;  // "held" or "absent"
  std::string what;      // what it settled, as operators are told of it
  std::string user;      // who ran the command
  int64_t at = 0;

  bool operator==(const Resolution&) const = default;
};

// A line that is not an event, kept as it stands.
struct DamagedLine {
  std::size_t number = 0;  // in the file as loaded
  std::string raw;
  std::string file;   // the file it was found in
  std::string table;  // what it may name ("" when not even that can be read)
  std::string key;
};

class Ledger {
 public:
  using Clock = int64_t (*)();

  // `dir` is the runtime directory. Nothing is read until Open.
  explicit Ledger(std::string_view dir, int64_t retention_days = kDefaultRetentionDays);

  const std::string& path() const { return path_; }
  const std::string& legacy_pending_path() const { return legacy_path_; }

  // Reads the ledger and a pending file of an earlier version (a missing file
  // is an empty one) without writing anything: for the commands that only
  // show. Notes (for the log): torn last lines ignored, damaged lines kept.
  // Errors: "read <path>: <reason>", "<path> is not a regular file (a FIFO)".
  base::Result<std::vector<std::string>> Load(int64_t now);

  // Load, then compacts the file when it holds much more than is live
  // (dropping accepted bills recorded longer ago than the retention time),
  // folds an earlier version's pending file in (and removes it), opens the
  // file for appending and appends an "open" line made durable: a run that
  // cannot write its ledger learns it here, before anything is sent.
  // Errors: Load's, and "journal <path>: <step>: <reason>".
  base::Result<std::vector<std::string>> Open(int64_t now);

  // Before a request: whether the file open is still the one at the path
  // (the ledger or the runtime directory removed, renamed or replaced during
  // the run). Error: "the journal <path> was removed or replaced during the
  // run".
  base::Error CheckInPlace() const;

  // Appends events; `durable` makes them reach the disk before returning.
  // Errors: "journal <path>: write: <reason>" (the event is then not known
  // either), CheckInPlace's.
  base::Error Sent(const LedgerRequest& r, int64_t now, bool durable);
  base::Error Accepted(const LedgerRequest& r, int64_t now);
  base::Error Refused(const LedgerRequest& r, int64_t now);
  // The document's outcome is recorded: its accepted bills become recorded,
  // its material entry and waiting write-back go.
  base::Error Done(std::string_view table, std::string_view key, int64_t now);
  // An outcome waiting for its write-back; `durable` as for Sent. With
  // `remember` false only the line is written: a caller about to write it
  // back and settle it at once calls Remember should that fail.
  base::Error Wait(const WaitingWrite& w, bool durable, bool remember = true);
  void Remember(const WaitingWrite& w);
  // Makes everything appended so far durable. Error as a write's.
  base::Error Sync();

  // Records an operator's finding on one document (`easyncctl resolve`),
  // durably: each bill of `bills` becomes accepted when `held` (as if the
  // ERP had said so), or else its in-doubt entry goes (as a refusal's would);
  // a material's in-doubt entry goes when not `held` (when held, its
  // outcome's write-back settles it); the damaged lines numbered `damaged`
  // (as damaged() numbers them) go, the file being then written anew without
  // them; and the resolution `r` is kept. Errors: a write's, CheckInPlace's,
  // "journal <path>: <step>: <reason>" for the file written anew.
  base::Error Resolve(const Resolution& r, bool held, const std::vector<LedgerRequest>& bills,
                      const std::vector<std::size_t>& damaged);

  // Lookups.
  const BillState* Bill(std::string_view bill_type, std::string_view number) const;
  const MaterialState* Material(std::string_view table, std::string_view key) const;
  const WaitingWrite* Waiting(std::string_view table, std::string_view key) const;
  // The damaged lines that may name the document.
  std::vector<const DamagedLine*> DamagedFor(std::string_view table, std::string_view key) const;
  // The bills the document sent that are in doubt or accepted and not yet
  // recorded, in one state (both when empty).
  std::vector<const BillState*> BillsOf(std::string_view table, std::string_view key,
                                        std::optional<BillState::State> state = {}) const;

  // Everything, for listings: bills in doubt and accepted-not-recorded, materials in
  // doubt, write-backs waiting, damaged lines; each in the order of its time.
  std::vector<const BillState*> BillsInDoubt() const;
  // Every bill the ledger knows, recorded ones included.
  std::vector<const BillState*> AllBills() const;
  // Bills accepted whose document's outcome is not recorded yet.
  std::vector<const BillState*> AcceptedBills() const;
  std::vector<const MaterialState*> MaterialsInDoubt() const;
  std::vector<const WaitingWrite*> WaitingWrites() const;
  const std::vector<DamagedLine>& damaged() const { return damaged_; }
  // Operators' findings within the retention time, oldest first.
  const std::vector<Resolution>& resolutions() const { return resolutions_; }
  std::size_t InDoubtCount() const { return in_doubt_bills_ + materials_.size(); }
  std::size_t bill_count() const { return bills_.size(); }

 private:
  base::Error Append(std::string_view text, bool durable);
  void Apply(std::string_view event, std::string_view table, std::string_view key,
             std::string_view bill_type, std::string_view number, int64_t at);
  void SetBill(BillState b);
  void EraseBill(std::string_view bill_type, std::string_view number, std::string_view table,
                 std::string_view key);
  bool ApplyLine(std::string_view line);
  void LoadLegacyPending(std::string_view text, std::vector<std::string>& notes);
  std::string Compacted() const;
  // Writes the file anew from what is live (Compacted), then opens it for
  // appending: the file's identity changes.
  base::Error WriteAnew();
  base::Error OpenForAppend();

  std::string dir_;
  std::string path_;
  std::string legacy_path_;
  int64_t retention_seconds_;
  std::unordered_map<std::string, BillState> bills_;  // by bill type and number
  // Bills in doubt or accepted (not yet recorded) by the document that sent them.
  std::unordered_map<std::string, std::vector<std::string>> by_doc_;
  std::unordered_map<std::string, MaterialState> materials_;  // by document
  std::unordered_map<std::string, WaitingWrite> waiting_;     // by document
  std::vector<DamagedLine> damaged_;
  std::vector<Resolution> resolutions_;
  std::size_t in_doubt_bills_ = 0;
  std::size_t lines_ = 0;      // lines of the file as loaded
  bool rewrite_ = false;       // the file as loaded must be written anew
  bool legacy_found_ = false;  // an earlier version's pending file was read
  base::Fd fd_;                // open for appending after Open
  dev_t dev_ = 0;              // what fd_ is, to compare with what the path names
  ino_t ino_ = 0;
  std::string line_;  // the line being appended, kept for its buffer
};

// Sorts bills by time, then document, bill type and number: the order in
// which they are listed, so that a request's bills stand together.
void SortBills(std::vector<const BillState*>& bills);

// The key under which the ledger files a document: table without regard to
// case, key canonical.
std::string DocumentIndex(std::string_view table, std::string_view key);

}  // namespace synceas
