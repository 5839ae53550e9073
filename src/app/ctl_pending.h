#pragma once

// `easyncctl pending [--json]`: what is waiting to be synchronised.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ctl.h"
#include "base/result.h"
#include "base/sink.h"
#include "batch/refusal_history.h"
#include "db/engine.h"
#include "db/orm.h"
#include "synceas/ledger.h"

namespace app {

struct PendingTable {
  std::string table;
  int64_t unsynchronised = 0;  // issync = 0
  int64_t with_failure = 0;    // of those, msg holds a failure text
};

struct PendingCounts {
  // The next batch run: the rows of its own selection, those it skips for an
  // empty unit, and the rest, which it sends.
  int64_t selected = 0;
  int64_t skipped = 0;
  int64_t to_send = 0;
  std::vector<PendingTable> tables;  // each document table of the kind table, in its order
};

// The files of the runtime directory that keep outcomes, as loaded for
// operators (without the run lock: a run may be changing them).
struct OutcomeFiles {
  synceas::Ledger ledger;
  std::vector<std::string> problems;  // a file that cannot be read, a torn or damaged line
  // With RefusalBackoff on: the records backing off or parked (listed after
  // the rest, and as "refused" in the JSON); else nothing.
  std::optional<batch::RefusalHistory> refusals{};
};

// Runs the batch's own selection through `dao` (nothing is sent or changed)
// and counts, per document table on `engine`, the rows with issync = 0 and
// those of them whose msg is neither NULL nor empty. Fails with the first
// database error.
base::Result<PendingCounts> CountPending(const db::Dao& dao, db::Engine& engine);

// The counts as text lines:
//   "batch: <selected> selected, <to_send> to send, <skipped> skipped (empty unit)"
//   "<table>: <unsynchronised> unsynchronised, <with_failure> with a failure text"
// then what `files` hold, a line each, after a heading when there is any:
//   "in doubt: <table> <key> bill type <t> (<numbers>) sent <local time> and no verdict ..."
//   "accepted: <table> <key> bill type <t> (<numbers>) at <local time> (...)"
//   "pending write-back: <table> <key> issync = 1" (or "msg = <text>")
//   "damaged line <n> of <path>: may name <table> <key>; ask the ERP with ..."
//   "resolved: <table> <key> held|absent at <local time> by <user>: <what>"
//     (the operators' findings, the 10 most recent)
//   the records backing off or parked (app/ctl_refused.h), with the backoff on
//   "problem: <text>"
std::string PendingText(const PendingCounts& c, const OutcomeFiles& files);

// The same as one JSON object on one line:
//   {"batch":{"selected":..,"to_send":..,"skipped_empty_unit":..},
//    "tables":{"<table>":{"unsynchronised":..,"with_failure":..},...},
//    "in_doubt":[{"table":..,"key":..,"bill_type":..,"numbers":..,"sent_at":..}],
//    "accepted":[...as in_doubt, bills accepted whose document is not recorded yet...],
//    "pending_write_backs":[{"table":..,"key":..,"what":"issync"|"msg","msg":..}],
//    "damaged_pending_lines":[{"line":..,"table":..,"key":..}],
//    "resolutions":[{"table":..,"key":..,"decision":..,"what":..,"user":..,"at":..}],
//    "refused":[...] (with the backoff on, app/ctl_refused.h),"problems":[..]}
std::string PendingJson(const PendingCounts& c, const OutcomeFiles& files);

// Counts and writes the text (or JSON) on sink's standard output; returns
// kExitOk, or kExitFailed with the database error on standard error
// (base/exit_status.h).
int RunPending(const PendingCommand& cmd, const db::Dao& dao, db::Engine& engine,
               const OutcomeFiles& files, base::Sink& sink);

}  // namespace app
