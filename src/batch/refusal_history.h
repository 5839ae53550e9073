#pragma once

// The refusal history: the records the ERP refused in a row, for the batch's
// backoff (RefusalBackoff in [app]). A refused record is not sent again
// before its interval has passed since its last refusal: the base interval
// after the first refusal, doubled with each further refusal in a row, at
// most the longest interval. After a number of refusals in a row it is
// parked: no run sends it again until its data changes or an operator
// releases it (`easyncctl retry`). An accepted verdict clears a record's
// history; a failure on the way (the ERP down, a time-out, the database, a
// request in doubt) neither counts nor clears.
//
// File <runtime>/easync.refusals, one record a line (synceas/record_line.h):
//   R1 <TAB> key <TAB> material number <TAB> refusals in a row <TAB> first
//      refusal <TAB> last refusal <TAB> digest <TAB> last text <TAB>
//      checksum <LF>
// times in seconds since the epoch, the digest that of the material's JSON
// refused last (synceas/material_digest.h). It holds only records that fail
// now, and is replaced whole, atomically, at the end of a run. A damaged
// line is reported and dropped: losing a record's history only means it is
// tried sooner. Used by one run under the run lock; not thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "synceas/outcome.h"

namespace batch {

inline constexpr std::string_view kRefusalHistoryFileName = "easync.refusals";

// Seconds since the epoch.
using Clock = std::function<int64_t()>;

// How long refused records wait.
struct BackoffPolicy {
  int64_t base = 600;      // seconds after the first refusal
  int64_t max = 86400;     // the longest interval
  int64_t park_after = 0;  // refusals in a row that park; 0: never
};

// One record's refusals in a row.
struct Refusal {
  std::string key;     // the record's id as decimal text
  std::string number;  // its material number
  int64_t count = 0;   // refusals in a row
  int64_t first = 0;   // first refusal of the row
  int64_t last = 0;    // last refusal
  std::string digest;  // of the material JSON refused last
  std::string text;    // the last refusal's text

  bool operator==(const Refusal&) const = default;
};

// The interval after `count` refusals in a row: policy.base doubled
// count - 1 times, at most policy.max (0 for no refusal).
int64_t BackoffInterval(const BackoffPolicy& policy, int64_t count);
// Whether the record is parked.
bool Parked(const BackoffPolicy& policy, const Refusal& r);
// When the record may be sent again whatever its data: its last refusal and
// its interval; nothing when parked.
std::optional<int64_t> NextTry(const BackoffPolicy& policy, const Refusal& r);

class RefusalHistory {
 public:
  // `dir` is the runtime directory ("/"-terminated or not). Nothing is read
  // until Load.
  RefusalHistory(std::string_view dir, BackoffPolicy policy);

  const std::string& path() const { return path_; }
  const BackoffPolicy& policy() const { return policy_; }

  // Reads the file (a missing file is an empty history). Returns notes for
  // the operator, one per damaged line dropped, and the reason when the file
  // could not be read at all (the history is empty then). Never fails.
  std::vector<std::string> Load();

  // The record's history; null when it has none.
  const Refusal* Find(std::string_view key) const;
  // Whether the record may go out now whatever its data: no history, or its
  // interval has passed (never when parked).
  bool Due(std::string_view key, int64_t now) const;

  // A refusal by the ERP of the material with `digest`: one more in a row,
  // or the first of a new row when the history holds none or a different
  // digest (the data changed since). Returns the record's history.
  const Refusal& Refused(std::string_view key, std::string_view number, std::string_view digest,
                         std::string_view text, int64_t now);
  // What a verdict did to a record's history.
  enum class Change { kNone, kCleared, kFirstRefusal, kRefusedAgain, kParked };
  // Takes in the outcome of sending record `key` at `now`: an accepted
  // verdict clears its history, a refusal of a material counts (Refused);
  // a failure on the way, a request in doubt or a held record changes
  // nothing.
  Change Note(std::string_view key, const synceas::SyncResult& result, int64_t now);
  // Forgets the record: accepted, released by an operator, or sent again
  // because its data changed. False when it had no history.
  bool Forget(std::string_view key);
  // Forgets every record not in `failing` (the records that still fail).
  void KeepOnly(const std::unordered_set<std::string>& failing);

  // Every record, by key in numeric order.
  std::vector<const Refusal*> All() const;
  std::size_t size() const { return records_.size(); }
  bool changed() const { return changed_; }

  // Replaces the file by the history (removes it when empty), atomically,
  // when anything changed since Load or the last Save. Error: "refusal
  // history <path>: <step>: <reason>", or "<path> is not a regular file".
  base::Error Save();

 private:
  std::string dir_;
  std::string path_;
  BackoffPolicy policy_;
  std::unordered_map<std::string, Refusal> records_;
  bool changed_ = false;
};

// What the history holds at `now`, for the run's figures and listings.
struct RefusalFigures {
  int64_t backing_off = 0;   // not parked
  int64_t parked = 0;        // parked
  int64_t new_refusals = 0;  // refused for the first time in a row by this run
  int64_t oldest_age = 0;    // seconds since the oldest first refusal; 0 when none
};

RefusalFigures FiguresOf(const RefusalHistory& history, int64_t now);

}  // namespace batch
