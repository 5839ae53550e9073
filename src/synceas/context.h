#pragma once

// What one synchronisation needs, built by the program and handed down from
// the batch through the dispatcher to the builders, the ERP calls and the
// write-back.

#include "base/sink.h"
#include "db/engine.h"
#include "erp/client.h"

namespace synceas {

class MsgFitter;
class PendingFile;
class ReadAhead;

struct Context {
  db::Engine& engine;  // document reads and write-backs
  erp::Client& erp;    // ERP settings, credentials and session broker
  base::Sink& out;     // progress and failure lines
  // The journal of accepted outcomes whose write-back failed; null: such an
  // outcome is only reported (tests that do not look at it).
  PendingFile* pending = nullptr;
  // Makes failure texts fit the msg column; null: written as they are.
  MsgFitter* msg_fitter = nullptr;
  // The batch's read-ahead: a material takes its document from it when read
  // ahead, and has it read the next one while the ERP works on the push.
  // Null: every document is read at its record's turn.
  ReadAhead* read_ahead = nullptr;
};

}  // namespace synceas
