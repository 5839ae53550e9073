#pragma once

// What `easyncctl sync` says when it is done: one plain sentence about the
// document (its bills and their outcome) on standard error, after the
// dispatcher's own lines, and the same with the operator's name as an INFO
// line of the log, so that who sent which document when can be told later.

#include <cstdint>
#include <string>
#include <string_view>

#include "synceas/kinds.h"
#include "synceas/ledger.h"
#include "synceas/outcome.h"

namespace app {

// The closing sentence, e.g. "bigpartUse 2001 (issue): bills 006 LY-RK,
// LY-RK-1 and 100 LY accepted; recorded". `key` is the document's key as the
// ledger keeps it; its bills are those the ledger holds for it, sent at
// `since` (seconds since the epoch) or later. A document whose accepted
// outcome waits in the ledger for its write-back is said to be kept.
std::string SyncSentence(const synceas::Kind& kind, std::string_view key,
                         const synceas::Ledger& ledger, const synceas::SyncResult& result,
                         int64_t since);

}  // namespace app
