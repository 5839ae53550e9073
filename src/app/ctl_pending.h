#pragma once

// `easyncctl pending [--json]`: what is waiting to be synchronised.

#include <cstdint>
#include <string>
#include <vector>

#include "app/ctl.h"
#include "base/result.h"
#include "base/sink.h"
#include "db/engine.h"
#include "db/orm.h"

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

// Runs the batch's own selection through `dao` (nothing is sent or changed)
// and counts, per document table on `engine`, the rows with issync = 0 and
// those of them whose msg is neither NULL nor empty. Fails with the first
// database error.
base::Result<PendingCounts> CountPending(const db::Dao& dao, db::Engine& engine);

// The counts as text lines:
//   "batch: <selected> selected, <to_send> to send, <skipped> skipped (empty unit)"
//   "<table>: <unsynchronised> unsynchronised, <with_failure> with a failure text"
std::string PendingText(const PendingCounts& c);

// The counts as one JSON object on one line:
//   {"batch":{"selected":..,"to_send":..,"skipped_empty_unit":..},
//    "tables":{"<table>":{"unsynchronised":..,"with_failure":..},...}}
std::string PendingJson(const PendingCounts& c);

// Counts and writes the text (or JSON) on sink's standard output; returns 0,
// or 1 with the database error on standard error.
int RunPending(const PendingCommand& cmd, const db::Dao& dao, db::Engine& engine, base::Sink& sink);

}  // namespace app
