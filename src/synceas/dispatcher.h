#pragma once

// The sync dispatcher: one document of one kind read, sent to the ERP, and its
// outcome written back to the document's table in one transaction.

#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/engine.h"
#include "synceas/builder.h"
#include "synceas/context.h"

namespace synceas {

// The spare-part master record, the kind the batch sends.
inline constexpr int kMaterialKind = 5;

inline constexpr std::string_view kUnknownKind = "未知处理类型";
// Stands for a failure that came without any text (an empty ERP message or an
// empty answer body), so the record's msg is never left empty after a failure
// and the batch selects it again.
inline constexpr std::string_view kFailureWithoutText = "ERP reported a failure without a message";

struct Kind;
// Reads, builds and sends one document of the kind with `key`.
using Builder = BuildResult (*)(const Context& ctx, const Kind& kind, const db::Arg& key,
                                std::string_view statue);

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

// Synchronises one document: prints "++++++++++++++++ <kind> <key>", runs the
// kind's builder, then in one transaction writes back `issync` = 1 (success)
// or the error text into `msg` (failure, the text fitted to the column by the
// context's MsgFitter) for the record id. Returns the builder's error; when
// the builder succeeded but the write-back or its commit failed, an error with
// the database's text, after the outcome was kept in the context's pending
// file (KeepPending). Unknown kinds fail with "未知处理类型" and touch nothing.
// `statue` is read by kind 5 only.
base::Error EASBillSync(const Context& ctx, int typeIN, const db::Arg& billCode,
                        std::string_view statue);

}  // namespace synceas
