#pragma once

// A server-side prepared statement: arguments bound apart from the text,
// results read through the binary protocol into typed cells.

#include <mysql.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/c_handle.h"
#include "base/result.h"
#include "db/cell.h"
#include "db/engine.h"
#include "db/row_set.h"

namespace db {

using MysqlHandle = base::CHandle<MYSQL, mysql_close>;
using StmtHandle = base::CHandle<MYSQL_STMT, mysql_stmt_close>;
using ResultHandle = base::CHandle<MYSQL_RES, mysql_free_result>;

// "Error <code> (<sqlstate>): <message>", the form of every library failure.
base::Error MysqlError(unsigned code, const char* sqlstate, const char* message);
base::Error ConnectionError(MYSQL* mysql);

// True when a failure with this code leaves the connection unusable (client
// library errors, a killed connection, a server shutting down).
bool IsConnectionLost(unsigned code);

// Receives each row: the column names (shared by all rows) and the cells,
// which are valid only during the call.
using RowCallback = std::function<void(const Columns& columns, std::span<const Cell> cells)>;

// Not thread-safe: a statement belongs to the connection that made it.
class Statement {
 public:
  // Prepares `sql` on `mysql`. On failure `lost` tells whether the connection died.
  static base::Result<std::unique_ptr<Statement>> Prepare(MYSQL* mysql, std::string_view sql,
                                                          bool& lost);

  // The number of "?" marks and the result column names, from the prepared
  // statement's metadata (nothing is executed). On failure `lost` tells
  // whether the connection died.
  base::Result<StatementShape> Shape(bool& lost) const;

  // Binds `args` to the "?" marks (their number must match, else "sql: expected
  // N arguments, got M"), executes, hands every row to `on_row` (may be null)
  // and frees the result. Returns the affected rows, or the number of rows
  // read. Date values become kTime cells when `parse_time`, else text.
  // On failure `lost` tells whether the connection died.
  base::Result<int64_t> Run(std::span<const Arg> args, const RowCallback* on_row, bool parse_time,
                            bool& lost);

 private:
  // Storage one result column is fetched into.
  struct Slot {
    CellKind kind = CellKind::kBytes;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
    uint64_t integer = 0;
    double real = 0;
    MYSQL_TIME time{};
    std::string buf;  // text columns: the first bytes; longer values are fetched apart
    std::string big;
  };

  explicit Statement(StmtHandle stmt) : stmt_(std::move(stmt)) {}
  base::Error Fail(bool& lost) const;
  base::Error BindParams(std::span<const Arg> args);
  // Binds the result columns to slots_, unless they are bound already for
  // columns of the same kinds (BoundFor).
  base::Error BindResult(const MYSQL_FIELD* fields, unsigned n, bool parse_time);
  bool BoundFor(const MYSQL_FIELD* fields, unsigned n, bool parse_time) const;
  base::Error FetchRows(const RowCallback* on_row, int64_t& rows, bool& lost);
  void RefreshColumns(const MYSQL_FIELD* fields, unsigned n);
  static void BindSlot(const MYSQL_FIELD& field, bool parse_time, Slot& s, MYSQL_BIND& b);
  base::Error ReadCell(std::size_t col, Cell& c);

  StmtHandle stmt_;
  std::vector<MYSQL_BIND> params_;
  std::vector<unsigned long> param_lengths_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<Slot> slots_;
  std::vector<Cell> cells_;
  Columns columns_;     // reused while the result's column names stay the same
  bool bound_ = false;  // binds_ are bound to the statement for the kinds in slots_
};

}  // namespace db
