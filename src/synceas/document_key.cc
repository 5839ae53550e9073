/*
 * Each function runs one query on the given engine and reads its first row, but they treat failure
 * differently: ResolveKey falls back to the key it was given, while IsSynchronised passes the
 * error up.
 */
#include "synceas/document_key.h"

#include <array>
#include <string_view>

#include "base/text.h"

namespace synceas {
namespace {

constexpr int kReturnByIssueForm = 3;
// Once the picked return's issync leaves 0, the same issue form resolves to the next higher id.
constexpr std::string_view kReturnLookup =
    "select id from bigpartquit where useForm=? and issync = 0  order by id  limit 1";

}  // namespace

std::string ResolveKey(db::Engine& engine, int kind, std::string_view key) {
  if (kind != kReturnByIssueForm) return std::string(key);
  const std::array<db::Arg, 1> args{db::Arg(std::string(key))};
  auto rows = engine.Query(kReturnLookup, args);
  if (rows.ok() && !rows->empty()) return rows->front().Get("id");
  return std::string(key);
}

}  // namespace synceas

namespace synceas {

base::Result<bool> IsSynchronised(db::Engine& engine, std::string_view table,
                                  std::string_view key) {
  const std::array<db::Arg, 1> args{db::Arg(std::string(key))};
  auto rows = engine.Query(base::Concat({"SELECT issync FROM `", table, "` WHERE id = ?"}), args);
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return false;
  const std::string& issync = rows->front().Get("issync");
  // Any value other than empty or "0" counts as synchronised, so "2" does too.
  return !issync.empty() && issync != "0";
}

}  // namespace synceas
