/*
 * Runs prepared statements through the MySQL client library and reports failures as base::Error
 * texts. Prepare makes the handle; each Run then binds the arguments, executes, binds the result
 * columns to slots_ and fetches row by row, with ReadCell turning each slot into a cell. The
 * slots, binds and column names outlive a Run, so repeating a statement whose column kinds are
 * unchanged skips the result binding. The lost flag travels beside the error, up to the caller.
 */
#include "db/statement.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <string>

namespace db {

// A null state becomes HY000, the general SQLSTATE, and a null message an empty text.
base::Error MysqlError(unsigned code, const char* sqlstate, const char* message) {
  std::string text = "Error " + std::to_string(code);
  text.append(" (").append(sqlstate == nullptr ? "HY000" : sqlstate).append("): ");
  text.append(message == nullptr ? "" : message);
  return base::Error(std::move(text));
}

base::Error ConnectionError(MYSQL* mysql) {
  return MysqlError(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

// Ordinary server errors, such as a syntax error or a duplicate key, match none of these, so the
// connection stays usable after them.
bool IsConnectionLost(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code == ER_CONNECTION_KILLED ||
         code == ER_SERVER_SHUTDOWN;
}

// Reads the error kept in the statement handle, so it must run before another library call on that
// handle replaces it.
base::Error Statement::Fail(bool& lost) const {
  MYSQL_STMT* st = stmt_.get();
  lost = IsConnectionLost(mysql_stmt_errno(st));
  return MysqlError(mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st));
}

base::Result<std::unique_ptr<Statement>> Statement::Prepare(MYSQL* mysql, std::string_view sql,
                                                            bool& lost) {
  StmtHandle stmt(mysql_stmt_init(mysql));
  // Without a statement handle there is nothing for Fail to read; the error is on the connection.
  if (stmt == nullptr) {
    lost = IsConnectionLost(mysql_errno(mysql));
    return ConnectionError(mysql);
  }
  // The new object owns the handle before preparing starts, so a failed prepare closes it on
  // return, after Fail has built its error.
  std::unique_ptr<Statement> s(new Statement(std::move(stmt)));
  if (mysql_stmt_prepare(s->stmt_.get(), sql.data(), sql.size()) != 0) return s->Fail(lost);
  lost = false;
  return s;
}

base::Result<StatementShape> Statement::Shape(bool& lost) const {
  lost = false;
  MYSQL_STMT* st = stmt_.get();
  StatementShape shape;
  shape.params = static_cast<unsigned>(mysql_stmt_param_count(st));
  if (mysql_stmt_field_count(st) == 0) return shape;  // no result set: no columns
  ResultHandle meta(mysql_stmt_result_metadata(st));
  if (meta == nullptr) return Fail(lost);
  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  for (unsigned i = 0; i < n; ++i) shape.columns.emplace_back(fields[i].name);
  return shape;
}

// The binds point into `args` and copy no values, so the arguments must stay alive and unchanged
// until Run has executed the statement.
base::Error Statement::BindParams(std::span<const Arg> args) {
  const unsigned long want = mysql_stmt_param_count(stmt_.get());
  // The client library would send NULL for a missing argument: count ourselves.
  if (want != args.size()) {
    return base::Error("sql: expected " + std::to_string(want) + " arguments, got " +
                       std::to_string(args.size()));
  }
  if (args.empty()) return {};
  // Both vectors get their full size before the loop, because each text bind keeps a pointer into
  // param_lengths_ that a later growth would leave dangling.
  params_.assign(args.size(), MYSQL_BIND{});
  param_lengths_.assign(args.size(), 0);
  for (std::size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = params_[i];
    if (const auto* text = std::get_if<std::string>(&args[i])) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(text->data());
      b.buffer_length = text->size();
      param_lengths_[i] = text->size();
      b.length = &param_lengths_[i];
    } else {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<int64_t*>(&std::get<int64_t>(args[i]));
    }
  }
  if (mysql_stmt_bind_param(stmt_.get(), params_.data()) != 0) {
    bool ignored = false;
    return Fail(ignored);
  }
  return {};
}

namespace {

// Integers of every width share one 64-bit kind per signedness. Without parse_time a DATETIME
// falls to kBytes and arrives as text.
CellKind KindOf(const MYSQL_FIELD& f, bool parse_time) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return (f.flags & UNSIGNED_FLAG) != 0 ? CellKind::kUnsigned : CellKind::kSigned;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return CellKind::kDouble;  // the library widens a FLOAT into the double buffer
    case MYSQL_TYPE_BIT:
      return CellKind::kBit;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return parse_time ? CellKind::kTime : CellKind::kBytes;
    default:
      return CellKind::kBytes;  // texts, byte strings, DECIMAL and TIME as the server's text
  }
}

}  // namespace

// Changed names go into a new vector instead of the old one, so whoever still shares the earlier
// list keeps it intact.
void Statement::RefreshColumns(const MYSQL_FIELD* fields, unsigned n) {
  bool same_names = columns_ != nullptr && columns_->size() == n;
  for (unsigned i = 0; same_names && i < n; ++i) same_names = (*columns_)[i] == fields[i].name;
  if (same_names) return;
  auto names = std::make_shared<std::vector<std::string>>();
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name);
  columns_ = std::move(names);
}

// The bind stores addresses inside `s`, so the slot must not move while the bind is in use.
void Statement::BindSlot(const MYSQL_FIELD& field, bool parse_time, Slot& s, MYSQL_BIND& b) {
  s.kind = KindOf(field, parse_time);
  b.length = &s.length;
  b.is_null = &s.is_null;
  b.error = &s.error;
  switch (s.kind) {
    case CellKind::kSigned:
    case CellKind::kUnsigned:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = s.kind == CellKind::kUnsigned ? 1 : 0;
      break;
    case CellKind::kDouble:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.real;
      break;
    case CellKind::kTime:
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &s.time;
      b.buffer_length = sizeof s.time;
      break;
    // A declared length of 4 gives a 16-byte buffer, 100 gives 100 and 65535 gives 256. A buffer
    // left from an earlier binding keeps its size.
    default:
      // Most values fit a small buffer; longer ones are fetched apart (ReadCell).
      if (s.buf.empty()) s.buf.resize(std::clamp<unsigned long>(field.length, 16, 256));
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = s.buf.data();
      b.buffer_length = s.buf.size();
      break;
  }
}

// Kinds are compared, not column types: INT turning into BIGINT keeps the binds, while a DATETIME
// column read with a different parse_time needs new ones.
bool Statement::BoundFor(const MYSQL_FIELD* fields, unsigned n, bool parse_time) const {
  if (!bound_ || slots_.size() != n) return false;
  for (unsigned i = 0; i < n; ++i) {
    if (KindOf(fields[i], parse_time) != slots_[i].kind) return false;
  }
  return true;
}

base::Error Statement::BindResult(const MYSQL_FIELD* fields, unsigned n, bool parse_time) {
  RefreshColumns(fields, n);
  // The binds stay with the statement between executions. Only the kinds of
  // the columns decide them; the library converts each value by the column's
  // present type when fetching.
  if (BoundFor(fields, n, parse_time)) return {};
  // Cleared first, so that if binding fails the next Run binds afresh instead of trusting
  // half-made binds.
  bound_ = false;
  slots_.resize(n);  // never resized while bound: the binds point into the slots
  binds_.assign(n, MYSQL_BIND{});
  for (unsigned i = 0; i < n; ++i) BindSlot(fields[i], parse_time, slots_[i], binds_[i]);
  if (mysql_stmt_bind_result(stmt_.get(), binds_.data()) != 0) {
    bool ignored = false;
    return Fail(ignored);
  }
  bound_ = true;
  return {};
}

// Text and time cells point into the slot, and the next fetch overwrites it; numbers are copied
// into the cell.
base::Error Statement::ReadCell(std::size_t col, Cell& c) {
  Slot& s = slots_[col];
  c = Cell{};
  if (s.is_null) return {};  // kNull
  c.kind = s.kind;
  switch (s.kind) {
    case CellKind::kSigned:
      c.i = static_cast<int64_t>(s.integer);
      return {};
    case CellKind::kUnsigned:
      c.u = s.integer;
      return {};
    case CellKind::kDouble:
      c.d = s.real;
      return {};
    case CellKind::kTime:
      c.time = &s.time;
      return {};
    default:
      break;
  }
  // The library reports the full length even when it cut the value: 300 bytes in a 256-byte buffer
  // give a length of 300 and take the path below.
  if (!s.error && s.length <= s.buf.size()) {
    c.bytes = std::string_view(s.buf.data(), s.length);
    return {};
  }
  // Longer than the buffer: fetch the whole value on its own.
  s.big.resize(s.length);
  unsigned long got = 0;
  MYSQL_BIND whole{};
  whole.buffer_type = MYSQL_TYPE_STRING;
  whole.buffer = s.big.data();
  whole.buffer_length = s.big.size();
  whole.length = &got;
  // Offset 0 reads the value again from its start, so nothing has to be joined to the part already
  // in the small buffer.
  if (mysql_stmt_fetch_column(stmt_.get(), &whole, static_cast<unsigned>(col), 0) != 0) {
    bool ignored = false;
    return Fail(ignored);
  }
  c.bytes = std::string_view(s.big.data(), std::min<unsigned long>(got, s.big.size()));
  return {};
}

// Rows are not stored on the client first but come off the connection as they are fetched, so
// `on_row` must not run another command on the same connection.
base::Error Statement::FetchRows(const RowCallback* on_row, int64_t& rows, bool& lost) {
  cells_.resize(slots_.size());
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt_.get());
    if (rc == MYSQL_NO_DATA) return {};
    // Truncation is no failure here: it only says that some value outgrew its buffer, which
    // ReadCell settles for each column.
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) return Fail(lost);
    ++rows;
    // Without a callback the rows are still fetched to the end and counted, but no cell is read.
    if (on_row == nullptr) continue;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (auto err = ReadCell(i, cells_[i]); !err.ok()) return err;
    }
    (*on_row)(columns_, cells_);
  }
}

base::Result<int64_t> Statement::Run(std::span<const Arg> args, const RowCallback* on_row,
                                     bool parse_time, bool& lost) {
  lost = false;
  MYSQL_STMT* st = stmt_.get();
  // A wrong argument count returns here, before anything is sent to the server.
  if (auto err = BindParams(args); !err.ok()) return err;
  if (mysql_stmt_execute(st) != 0) return Fail(lost);
  // No result columns means a statement such as UPDATE, whose result is its affected row count.
  if (mysql_stmt_field_count(st) == 0) {
    return static_cast<int64_t>(mysql_stmt_affected_rows(st));
  }
  // The columns as the execution described them, read in place: a result
  // metadata handle would copy them each time.
  const MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(st);
  if (fields == nullptr) return Fail(lost);
  const auto n = static_cast<unsigned>(mysql_stmt_field_count(st));
  if (auto err = BindResult(fields, n, parse_time); !err.ok()) return err;
  int64_t rows = 0;
  if (auto err = FetchRows(on_row, rows, lost); !err.ok()) return err;
  mysql_stmt_free_result(st);
  return rows;
}

}  // namespace db
