#pragma once

// The road of a record and the pending write-back journal (PendingFile): an
// outcome the ERP accepted whose write-back failed is kept there, and every
// later run applies what is kept before it selects anything.

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "db/engine.h"
#include "synceas/context.h"
#include "synceas/pending.h"

namespace synceas {

// Keeps "issync = 1 for <table> <key>" in the context's pending file after
// the ERP accepted the document and its write-back (or commit) failed. The
// entry is durable before this returns. Logged at INFO
// ("EASBillSync write-back pending", table, key, file) or, when the entry
// cannot be written, at ERROR with the reason, which also goes on the sink's
// standard output: the record will then be sent again by a later run. Does
// nothing when the context has no pending file. Never for a record the ERP
// refused.
void KeepPending(const Context& ctx, std::string_view table, std::string_view key);

// The kind table's spelling of a write-back table named in the pending file
// (compared without regard to case), or empty when the kind table has no such
// table: an entry naming it is never executed.
std::string_view KnownWriteBackTable(std::string_view table);

// What ApplyPending did.
struct PendingReport {
  std::size_t applied = 0;  // committed and dropped from the file
  std::size_t still = 0;    // kept: failed again, or naming an unknown table
  std::size_t unknown = 0;  // of `still`: naming a table outside the kind table
};

// Applies the pending write-backs of `file` through `engine`, at the start of
// a run, before anything is selected: loads the file (logging each note about
// a skipped line at ERROR), runs each entry in a transaction of its own
// ("update <table> set issync = 1 where id = ?", or "set msg = ?" for a msg
// entry), rewrites the file with the entries that failed or name an unknown
// table (each logged at ERROR), and logs "applied N pending write-backs, M
// still pending" at INFO when the file had anything in it. A row that no
// longer exists counts as applied. A failed rewrite is logged at ERROR; the
// applied entries then stay in the file and are applied again next time
// (harmless: the same update). Afterwards file.Contains() tells which records
// are still pending. Error: the file cannot be read (Load's text); nothing
// was applied then.
base::Result<PendingReport> ApplyPending(db::Engine& engine, PendingFile& file);

}  // namespace synceas
