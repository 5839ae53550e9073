#pragma once

// The kind table: for each document kind its planner, named statement, bill
// type and write-back table.

#include <optional>
#include <span>
#include <string_view>

#include "db/engine.h"
#include "logging/log.h"
#include "synceas/plan.h"

namespace synceas {

// The spare-part master record, the kind the batch sends.
inline constexpr int kMaterialKind = 5;

// Reads one document of the kind with `key` and plans its requests; `statue`
// and `ahead` are for the material planner only.
using Planner = Plan (*)(db::Engine& engine, logging::Log& log, const Kind& kind,
                         std::string_view key, std::string_view statue, ReadAhead* ahead);

// A row of the kind table.
struct Kind {
  int kind;
  std::string_view document;
  std::string_view sqlname;
  std::string_view bill_type;  // empty for the material kind
  std::string_view table;      // receives the write-back
  Planner plan;
};

// Every row of the kind table, in ascending kind.
std::span<const Kind> Kinds();

// The row of `kind`, or nothing for an unknown kind.
std::optional<Kind> FindKind(int kind);

// The kind table's spelling of a write-back table (compared without regard
// to case), or empty when the kind table has no such table: a waiting
// write-back naming it is never executed.
std::string_view KnownWriteBackTable(std::string_view table);

// The kind under which easyncctl names a document as the ledger records it:
// by its write-back table (without regard to case) and the bill type of a
// bill it sent ("" for a material). The kind of that table and bill type,
// else the first kind of the table: bigpartUse is kind 7 for a
// transfer-issue bill (009) and kind 2 for any other (the zero-stock
// receipts of an issue too); a return is kind 10, by its own key. 0 when no
// kind writes back to the table.
int KindOfDocument(std::string_view table, std::string_view bill_type);

}  // namespace synceas
