/*
 * Takes one document from its kind and code to a recorded result. Dispatch finds the kind,
 * resolves the key, plans the requests, sends them and has the outcome recorded, each step using
 * what the one before it gave. EASBillSync wraps this so that a standard exception becomes a
 * failed result.
 */
#include "synceas/dispatcher.h"

#include <charconv>
#include <exception>
#include <string>

#include "synceas/document_key.h"
#include "synceas/material_digest.h"
#include "synceas/sender.h"

namespace synceas {
namespace {

SyncResult Dispatch(const Context& ctx, int typeIN, std::string_view billCode,
                    std::string_view statue, ReadAhead* ahead) {
  // Twelve characters hold the longest 32-bit value, "-2147483648" with 11. to_chars writes no
  // terminator, so the length is taken from the end pointer.
  char kind_text[12];
  auto* const kind_end = std::to_chars(kind_text, kind_text + sizeof kind_text, typeIN).ptr;
  ctx.out.Out(
      {"++++++++++++++++ ", std::string_view(kind_text, kind_end - kind_text), " ", billCode});
  const std::optional<Kind> kind = FindKind(typeIN);
  // An unknown kind ends here, before a key is resolved and without an outcome being recorded.
  if (!kind) return {base::Error(std::string(kUnknownKind)), Fate::kFailed};
  const std::string key = ResolveKey(ctx.engine, typeIN, billCode);
  const Plan plan = PlanDocument(ctx.engine, ctx.log, *kind, key, statue, ahead);
  BuildResult built = SendPlan(ctx, plan, ahead);
  if (!built.err.ok() && built.err.text().empty()) {
    built.err = base::Error(std::string(kFailureWithoutText));
  }
  SyncResult result = ctx.outcomes.Record(kind->table, key, built);
  // The test for an empty list must precede back(). Number and digest are filled in only when the
  // result is a refusal and the plan's last request is a material.
  if (result.fate == Fate::kRefused && !plan.requests.empty() &&
      plan.requests.back().is_material()) {
    const erp::Parts& material = plan.requests.back().material;
    result.refused_number = material.MaterialNumber;
    result.refused_digest = MaterialDigest(material);
  }
  return result;
}

}  // namespace

SyncResult EASBillSync(const Context& ctx, int typeIN, std::string_view billCode,
                       std::string_view statue, ReadAhead* ahead) {
  try {
    return Dispatch(ctx, typeIN, billCode, statue, ahead);
  } catch (const std::exception& e) {
    // A library's failure (memory, for one) unwound the record. The
    // write-back transaction, if one was open, was rolled back; the caller
    // learns of the failure instead of a success.
    ctx.log.Error({"EASBillSync recover err :", e.what()});
    return {base::Error(std::string("EASBillSync recover err : ") + e.what()), Fate::kFailed};
  }
}

}  // namespace synceas
