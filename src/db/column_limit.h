#pragma once

// The declared length of a text column, as the server reports it, so that a
// text can be made to fit before it is written (base::FitUtf8).

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "db/engine.h"

namespace db {

// information_schema.COLUMNS of the connection's own database. TABLE_NAME is
// compared in the server's information_schema collation (case-insensitive),
// so "bigpartUse" finds the table stored as bigpartuse on a server with
// lower_case_table_names=1; column names are case-insensitive anyway.
inline constexpr std::string_view kColumnLimitQuery =
    "SELECT CHARACTER_MAXIMUM_LENGTH AS max_chars, CHARACTER_OCTET_LENGTH AS max_bytes"
    " FROM information_schema.COLUMNS"
    " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ? LIMIT 1";

// The two limits of a text column. VARCHAR(n)/CHAR(n) count characters
// (max_chars = n, max_bytes = 4n for utf8mb4); the TEXT family counts bytes
// (both are 65,535 for TEXT). A text fits when it keeps within both.
struct ColumnLimit {
  int64_t max_chars = 0;  // CHARACTER_MAXIMUM_LENGTH
  int64_t max_bytes = 0;  // CHARACTER_OCTET_LENGTH
};

// Reads the limits of `table`.`column` from the server through `engine`. One
// query, no caching (callers keep the value once per table and run).
// Errors: the engine's error for a failed query; "no column <table>.<column>"
// when the database has no such column; "column <table>.<column> is not a
// text column" when it has no character length (a number, a date).
// Safe from any thread that may use `engine`.
base::Result<ColumnLimit> ReadColumnLimit(Engine& engine, std::string_view table,
                                          std::string_view column);

}  // namespace db
