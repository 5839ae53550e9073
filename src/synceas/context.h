#pragma once

// What one synchronisation needs, built by the program and handed down from
// the batch through the dispatcher to the builders, the ERP calls and the
// write-back.

#include "base/sink.h"
#include "db/engine.h"
#include "erp/client.h"

namespace synceas {

struct Context {
  db::Engine& engine;  // document reads and write-backs
  erp::Client& erp;    // ERP settings, credentials and session broker
  base::Sink& out;     // progress and failure lines
};

}  // namespace synceas
