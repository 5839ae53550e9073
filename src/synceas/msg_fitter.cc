/*
 * Fits failure texts to a table's msg column: Fit gets the limits from Prepare, which looks in the
 * shared map first and asks the server on a miss.
 */
#include "synceas/msg_fitter.h"

#include <cstdint>

#include "base/utf8.h"

namespace synceas {
namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A negative limit becomes 0; cast directly, -1 would turn into the largest size and cut nothing.
std::size_t AsLimit(int64_t v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }

std::string FitTo(const db::ColumnLimit& limit, std::string_view text) {
  return base::FitUtf8(text, AsLimit(limit.max_chars), AsLimit(limit.max_bytes),
                       limit.repertoire());
}

}  // namespace

std::optional<db::ColumnLimit> MsgFitter::Prepare(std::string_view table) {
  const std::string key = Lower(table);
  {
    std::lock_guard lock(mu_);
    if (auto it = limits_.find(key); it != limits_.end()) return it->second;
  }
  base::Result<db::ColumnLimit> limit = db::ReadColumnLimit(engine_, table, kMsgColumn);
  if (!limit.ok()) {
    // Not kept: the server may be back for the next record.
    log_.Error({"msg column limit", std::string(table), limit.error()});
    return std::nullopt;
  }
  std::lock_guard lock(mu_);
  // Two threads may miss together and both ask the server; emplace keeps the first entry, and each
  // returns the limit it read.
  limits_.emplace(key, *limit);
  return *limit;
}

std::string MsgFitter::Fit(std::string_view table, std::string_view text) {
  const std::optional<db::ColumnLimit> limit = Prepare(table);
  if (!limit) return base::FitUtf8(text, base::kNoLimit, kFallbackMsgBytes);
  return FitTo(*limit, text);
}

}  // namespace synceas
