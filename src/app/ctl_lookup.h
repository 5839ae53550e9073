#pragma once

// `easyncctl lookup KIND KEY`: what the ERP holds of a document's bills, asked
// with the query calls (erp/query.h), beside what the journal knows of them.

#include <functional>
#include <string>
#include <string_view>

#include "app/ctl.h"
#include "base/sink.h"
#include "db/engine.h"
#include "erp/client.h"
#include "erp/query.h"
#include "logging/log.h"
#include "synceas/ledger.h"

namespace app {

// One query: a bill of `bill_type` (a material when "") and its number.
using LookupQuery =
    std::function<erp::QueryAnswer(std::string_view bill_type, std::string_view number)>;

// Reads the document as sync would (its plan; for kind 3 the return the
// lookup picks, for a transfer its issue side too), adds the bills the
// journal holds for it in doubt or accepted that the plan no longer names,
// and asks `query` about each bill (or the material), in the plan's order.
// Prints one line per bill on sink's standard output:
//   "bill type 006 LY001-RK: <return text>  (journal: <state>)"
//   "material M-101: failed: <failure text>  (journal: <state>)"
// where the state is "in doubt since <local time>", "accepted <local time>",
// "accepted, recorded <local time>" (and ", by <table> <key>" when another
// document sent it), "never sent, or refused", or for a material "not in
// doubt"; then a line per damaged journal line that may name the document.
// Judges nothing, sends no import, writes nothing. Returns kExitOk when every
// query got an answer, kExitFailed otherwise, also when the document has no
// bill to ask about (the reason on standard error).
int RunLookup(const LookupCommand& cmd, db::Engine& engine, logging::Log& log,
              const synceas::Ledger& ledger, const LookupQuery& query, base::Sink& sink);

// The queries as easyncctl makes them: each with a session from the broker
// (a material, when EasUrlTem is set, with a login there, as its push), a
// bill to the supply-chain facade, a material to the master-data facade.
LookupQuery ErpLookupQuery(const erp::Client& client);

}  // namespace app
