/*
 * Turns one material record into a plan with at most one push request. PlanMaterial checks the
 * status, takes the rows from the read-ahead or else from the database, and has BuildMaterial fill
 * the request from the first one. A failed read leaves the plan with its error and no request.
 */
#include "synceas/material_sync.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "synceas/kinds.h"
#include "synceas/read_ahead.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

constexpr std::string_view kMaterialWho = "CheckEASWebServiceParts";

// Runs at compile time, so no search of the column list is left for each row.
consteval std::string_view MaterialCol(std::string_view name) {
  return Listed(kMaterialColumns, name);
}

}  // namespace

erp::Parts BuildMaterial(const db::Row& row) {
  erp::Parts p;
  p.MaterialNumber = row.Get(MaterialCol("materialNumber"));
  p.MaterialName = row.Get(MaterialCol("materialName"));
  p.MaterialGroup = row.Get(MaterialCol("materialGroup"));
  p.Model = row.Get(MaterialCol("model"));
  p.BaseUnit = row.Get(MaterialCol("baseUnit"));
  p.Status = 0;
  p.KaClass = row.Get(MaterialCol("kaClass"));
  return p;
}

Plan PlanMaterial(db::Engine& engine, logging::Log& log, const Kind& k, std::string_view key,
                  std::string_view statue, ReadAhead* ahead) {
  Plan p;
  p.key = std::string(key);
  p.record_id = std::string(key);
  // Compared as text: "01" or an empty status also ends here, before any read and with no error
  // set.
  if (statue != "1") {
    p.nothing_to_send = "its status is not \"1\"";
    return p;
  }
  std::optional<db::RowSet> read_before;
  if (ahead != nullptr) read_before = ahead->Take(k.sqlname, db::Arg{std::string(key)});
  auto rows = read_before ? base::Result<db::RowSet>(std::move(*read_before))
                          : ReadDocument(engine, log, kMaterialWho, k.sqlname, key);
  if (!rows.ok()) {
    p.err = rows.error();
    return p;
  }
  Request r;
  r.material = BuildMaterial(rows->front());
  // The request carries the canonical key, while p.record_id keeps the caller's spelling, which
  // the write-back binds to its id.
  r.id = {std::string(k.table), CanonicalKey(key), "", {r.material.MaterialNumber}};
  r.who = kMaterialWho;
  p.requests.push_back(std::move(r));
  return p;
}

}  // namespace synceas
