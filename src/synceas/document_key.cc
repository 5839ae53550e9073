#include "synceas/document_key.h"

#include <array>
#include <string_view>

namespace synceas {
namespace {

constexpr int kReturnByIssueForm = 3;
constexpr std::string_view kReturnLookup =
    "select id from bigpartquit where useForm=? and issync = 0  order by id  limit 1";

}  // namespace

db::Arg ResolveKey(db::Engine& engine, int kind, const db::Arg& key) {
  if (kind != kReturnByIssueForm) return key;
  const std::array<db::Arg, 1> args{key};
  auto rows = engine.Query(kReturnLookup, args);
  if (rows.ok() && !rows->empty()) return db::Arg(rows->front().Get("id"));
  return key;
}

}  // namespace synceas
