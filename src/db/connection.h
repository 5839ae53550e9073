#pragma once

// One connection to the server with its cache of prepared statements.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "db/dsn.h"
#include "db/statement.h"

namespace db {

// Prepared statements of one connection, keyed by their text, the least
// recently used dropped beyond `capacity` (0: nothing is kept).
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  // The statement for `sql`, now the most recently used; nullptr when absent.
  Statement* Find(std::string_view sql);
  // Keeps `stmt` unless the capacity is 0; returns it for immediate use.
  Statement* Insert(std::string_view sql, std::unique_ptr<Statement> stmt);
  void Erase(std::string_view sql);
  void Clear();
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string sql;
    std::unique_ptr<Statement> stmt;
  };
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // keys view Entry::sql
  std::unique_ptr<Statement> uncached_;  // the last statement when capacity_ is 0
};

// Not thread-safe: one user at a time (the pool hands it out exclusively).
class Connection {
 public:
  // Connects over TCP to dsn.host:dsn.port with the character set of the
  // connection text ("utf8" served as utf8mb4) and selects the database.
  // Errors read "connect to host:port: Error ...", never with the password.
  static base::Result<std::unique_ptr<Connection>> Open(const Dsn& dsn,
                                                        std::size_t stmt_cache_capacity);

  // Runs one statement as a prepared statement (reused from the cache when
  // its text was prepared on this connection before); rows go to `on_row`.
  // Returns the affected rows or the number of rows read.
  base::Result<int64_t> Run(std::string_view sql, std::span<const Arg> args,
                            const RowCallback* on_row, bool parse_time);
  // Prepares `sql` apart from the cache, reads its shape and closes it again.
  base::Result<StatementShape> Describe(std::string_view sql);
  // Runs a text without arguments through the text protocol (transaction steps).
  base::Error RunText(std::string_view sql);
  base::Error Commit();
  base::Error Rollback();
  base::Error Ping();

  // True once a failure showed the connection to be unusable.
  bool lost() const { return lost_; }
  // Marks the connection unusable, so the pool closes it instead of keeping it.
  void Discard() { lost_ = true; }
  // A check without a round trip: false when the server has closed the
  // connection (or sent something unasked) while it was idle.
  bool LooksAlive() const;
  std::chrono::steady_clock::time_point created() const { return created_; }

 private:
  explicit Connection(MysqlHandle mysql, std::size_t cache_capacity)
      : mysql_(std::move(mysql)), cache_(cache_capacity) {}
  base::Error Checked(int rc);

  MysqlHandle mysql_;
  StatementCache cache_;  // destroyed before mysql_ (declared after it)
  bool lost_ = false;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

}  // namespace db
