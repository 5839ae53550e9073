#pragma once

// The declared length and the character set of a text column, as the server
// reports them, so that a text can be made to fit before it is written
// (base::FitUtf8).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/utf8.h"
#include "db/engine.h"

namespace db {

// information_schema.COLUMNS of the connection's own database. TABLE_NAME is
// compared in the server's information_schema collation (case-insensitive),
// so "bigpartUse" finds the table stored as bigpartuse on a server with
// lower_case_table_names=1; column names are case-insensitive anyway.
inline constexpr std::string_view kColumnLimitQuery =
    "SELECT CHARACTER_MAXIMUM_LENGTH AS max_chars, CHARACTER_OCTET_LENGTH AS max_bytes,"
    " CHARACTER_SET_NAME AS charset FROM information_schema.COLUMNS"
    " WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ? LIMIT 1";

// The two limits of a text column. VARCHAR(n)/CHAR(n) count characters
// (max_chars = n, max_bytes = 4n for utf8mb4); the TEXT family counts bytes
// (both are 65,535 for TEXT). A text fits when it keeps within both.
struct ColumnLimit {
  int64_t max_chars = 0;  // CHARACTER_MAXIMUM_LENGTH
  int64_t max_bytes = 0;  // CHARACTER_OCTET_LENGTH
  std::string charset;    // CHARACTER_SET_NAME; empty for a binary column

  // The characters the column holds: utf8mb4 and binary columns every one,
  // utf8mb3 (also reported as utf8) the BMP, latin1 and ascii their own; a
  // set not known here is taken as ASCII at its widest (base::Repertoire).
  base::Repertoire repertoire() const;
};

// Reads the limits and the set of `table`.`column` from the server through `engine`. One
// query, no caching (callers keep the value once per table and run).
// Errors: the engine's error for a failed query; "no column <table>.<column>"
// when the database has no such column; "column <table>.<column> is not a
// text column" when it has no character length (a number, a date).
// Safe from any thread that may use `engine`.
base::Result<ColumnLimit> ReadColumnLimit(Engine& engine, std::string_view table,
                                          std::string_view column);

}  // namespace db
