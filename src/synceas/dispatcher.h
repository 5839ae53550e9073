#pragma once

// The sync dispatcher: one document of one kind planned, sent to the ERP, and
// its outcome written back to the document's table in one transaction.

#include <string_view>

#include "base/error.h"
#include "db/engine.h"
#include "synceas/context.h"
#include "synceas/kinds.h"
#include "synceas/outcome.h"

namespace synceas {

inline constexpr std::string_view kUnknownKind = "未知处理类型";
// Stands for a failure that came without any text (an empty ERP message or an
// empty answer body), so the record's msg is never left empty after a failure
// and the batch selects it again.
inline constexpr std::string_view kFailureWithoutText = "ERP reported a failure without a message";

class ReadAhead;

// Synchronises one document: prints "++++++++++++++++ <kind> <key>", picks
// the key to read with (ResolveKey), plans the document (the kind's planner),
// sends the plan (SendPlan), then has the context's Outcomes write the
// outcome back (Outcomes::Record): its error and fate are the result. Unknown
// kinds fail with "未知处理类型" and touch nothing. `statue` is read by kind
// 5 only, and so is `ahead`: the batch's read-ahead, null when the document
// is read at its turn.
SyncResult EASBillSync(const Context& ctx, int typeIN, std::string_view billCode,
                       std::string_view statue, ReadAhead* ahead = nullptr);

}  // namespace synceas
