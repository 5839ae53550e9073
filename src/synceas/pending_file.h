#pragma once

// The pending file of earlier versions, <runtime>/easync.pending: outcomes
// the ERP accepted whose write-back to the database failed. The ledger
// (synceas/ledger.h) reads it once, folds it in and removes it.
//
// File format (synceas/record_line.h), one line per entry:
//   P1 <TAB> table <TAB> key <TAB> what <TAB> checksum <LF>
// where `what` is "issync=1" or "msg=" followed by the text.

#include <string>
#include <string_view>

#include "synceas/record_line.h"

namespace synceas {

// One outcome still to be written back.
struct PendingWrite {
  enum class What { kIssync, kMsg };
  std::string table;  // the write-back table, as the kind table names it
  std::string key;    // the record id
  What what = What::kIssync;
  std::string msg;  // for kMsg: the text for the msg column (any bytes)

  bool operator==(const PendingWrite&) const = default;
};

// The line of one entry, line feed included; and its reading back (false for
// anything that is not exactly such a line without its line feed).
std::string PendingLine(const PendingWrite& entry);
bool ParsePendingLine(std::string_view line, PendingWrite& out);

}  // namespace synceas
