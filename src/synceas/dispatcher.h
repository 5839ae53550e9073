#pragma once

// The sync dispatcher: one document of one kind read, sent to the ERP, and its
// outcome written back to the document's table in one transaction.

#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/engine.h"
#include "synceas/context.h"
#include "synceas/outcome.h"

namespace synceas {

// The spare-part master record, the kind the batch sends.
inline constexpr int kMaterialKind = 5;

inline constexpr std::string_view kUnknownKind = "未知处理类型";
// Stands for a failure that came without any text (an empty ERP message or an
// empty answer body), so the record's msg is never left empty after a failure
// and the batch selects it again.
inline constexpr std::string_view kFailureWithoutText = "ERP reported a failure without a message";

class ReadAhead;
struct Kind;
// Reads, builds and sends one document of the kind with `key`; `ahead` is
// for the material builder only.
using Builder = BuildResult (*)(const Context& ctx, const Kind& kind, std::string_view key,
                                std::string_view statue, ReadAhead* ahead);

// A row of the kind table.
struct Kind {
  int kind;
  std::string_view document;
  std::string_view sqlname;
  std::string_view bill_type;  // empty for the material kind
  std::string_view table;      // receives the write-back
  Builder build;
};

// Every row of the kind table, in ascending kind.
std::span<const Kind> Kinds();

// The row of `kind`, or nothing for an unknown kind.
std::optional<Kind> FindKind(int kind);

// Synchronises one document: prints "++++++++++++++++ <kind> <key>", picks
// the key to read with (ResolveKey), runs the kind's builder, then has the
// context's Outcomes write the outcome back (Outcomes::Record): its error and
// fate are the result. Unknown kinds fail with "未知处理类型" and touch
// nothing. `statue` is read by kind 5 only, and so is `ahead`: the batch's
// read-ahead, null when the document is read at its turn.
SyncResult EASBillSync(const Context& ctx, int typeIN, std::string_view billCode,
                       std::string_view statue, ReadAhead* ahead = nullptr);

}  // namespace synceas
