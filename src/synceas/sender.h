#pragma once

// The one sender: runs any document's plan. Every request passes the gate
// (synceas/gate.h) first; a session is asked before the first request that
// goes out; each request is written to the ledger before it is sent and
// settled after (through the context's Outcomes).

#include "synceas/context.h"
#include "synceas/outcome.h"
#include "synceas/plan.h"

namespace synceas {

class ReadAhead;
struct Kind;

// Sends the plan's requests in order, each after the one before was accepted,
// then a transfer's issue side. The result is the plan's outcome for the
// dispatcher to record: its record id, the first failure (a request the gate
// stopped comes back `held`: nothing was sent and nothing is written back)
// and how far the last request got. `ahead` is told when the ERP works on a
// material, to read the next record meanwhile.
BuildResult SendPlan(const Context& ctx, const Plan& plan, ReadAhead* ahead = nullptr);

}  // namespace synceas
