/*
 * Reads a text column's length limits and character set from the server, and maps that set to the
 * characters it can hold. ReadColumnLimit fills a ColumnLimit from one row; repertoire() later
 * works from the stored charset alone.
 */
#include "db/column_limit.h"

#include <array>
#include <charconv>
#include <string>

namespace db {
namespace {

// The server's decimal text of a length; false for NULL (read as "") or junk.
bool ParseLength(const std::string& text, int64_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars stops at the first character that is no digit, so ptr == end refuses "12x"; a
  // number too large for int64_t is reported in ec.
  return !text.empty() && ec == std::errc() && ptr == end && out >= 0;
}

}  // namespace

base::Repertoire ColumnLimit::repertoire() const {
  if (charset.empty() || charset == "utf8mb4") return base::Repertoire::kUnicode;
  if (charset == "utf8mb3" || charset == "utf8") return base::Repertoire::kBmp;
  if (charset == "latin1") return base::Repertoire::kLatin1;
  if (charset == "ascii") return base::Repertoire::kAscii;
  return base::Repertoire::kOther;
}

base::Result<ColumnLimit> ReadColumnLimit(Engine& engine, std::string_view table,
                                          std::string_view column) {
  const std::array<Arg, 2> args{Arg(std::string(table)), Arg(std::string(column))};
  auto rows = engine.Query(kColumnLimitQuery, args);
  if (!rows.ok()) return rows.error();
  const std::string name = std::string(table) + "." + std::string(column);
  if (rows->empty()) return base::Error("no column " + name);
  ColumnLimit limit;
  const Row& row = rows->front();
  // A number or date column does have a row, but its lengths are NULL, so it fails here and not as
  // a missing column.
  if (!ParseLength(row.Get("max_chars"), limit.max_chars) ||
      !ParseLength(row.Get("max_bytes"), limit.max_bytes)) {
    return base::Error("column " + name + " is not a text column");
  }
  limit.charset = row.Get("charset");
  return limit;
}

}  // namespace db
