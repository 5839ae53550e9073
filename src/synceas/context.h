#pragma once

// What one synchronisation needs, built by the program and handed down from
// the batch through the dispatcher to the builders, the ERP calls and the
// write-back.

#include "base/sink.h"
#include "db/engine.h"
#include "erp/client.h"
#include "logging/log.h"

namespace synceas {

class Outcomes;

struct Context {
  db::Engine& engine;  // document reads
  erp::Client& erp;    // ERP settings, credentials and session broker
  base::Sink& out;     // progress and failure lines
  logging::Log& log;   // the daily log
  Outcomes& outcomes;  // ledger and write-back
  bool force = false;  // the operator's --force: bills in doubt or accepted before go again
};

}  // namespace synceas
