#pragma once

// The next record's document, read while the ERP works on the current one.
//
// The batch sends one record at a time and waits for each answer. Reading the
// next record's document (its statement's lookup and the statement) during
// that wait takes two database round trips off the road of every record. It
// reads only: nothing is written, printed or logged, and a read that failed
// or found no row is dropped, so that the record's own turn reads it again
// and reports what it finds as before.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/engine.h"
#include "db/row_set.h"

namespace synceas {

// How old a document read ahead may be when its record's turn comes; an older
// one is read again, so that what is sent is never much older than the send.
inline constexpr std::chrono::milliseconds kReadAheadMaxAge{2000};

class ReadAhead {
 public:
  explicit ReadAhead(db::Engine& engine,
                     std::chrono::steady_clock::duration max_age = kReadAheadMaxAge)
      : engine_(engine), max_age_(max_age) {}

  // Names the document to read next: statement `sqlname` with `key`. What
  // was read for an earlier plan stays until taken.
  void Plan(std::string_view sqlname, db::Arg key);
  // Forgets the plan; what was read stays until taken.
  void ForgetPlan();
  // Reads the planned document, once per plan. Keeps its rows, in place of
  // any read before, when the read succeeded with at least one row.
  void Read();
  // The rows read for exactly `sqlname` and `key`, when read at most the
  // maximum age ago. Forgets what was read either way; the plan stays.
  std::optional<db::RowSet> Take(std::string_view sqlname, const db::Arg& key);

 private:
  struct Document {
    std::string sqlname;
    db::Arg key;
    db::RowSet rows;
    std::chrono::steady_clock::time_point read_at;
  };

  db::Engine& engine_;
  std::chrono::steady_clock::duration max_age_;
  std::optional<std::pair<std::string, db::Arg>> plan_;  // statement and key
  std::optional<Document> read_;                         // the last read that found rows
};

}  // namespace synceas
