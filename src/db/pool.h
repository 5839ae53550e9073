#pragma once

// A pool of connections made on demand up to an open limit, keeping idle
// ones up to an idle limit, optionally retiring them after a lifetime.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "db/connection.h"
#include "db/dsn.h"

namespace db {

struct PoolLimits {
  int max_open = 0;  // <= 0: no limit
  int max_idle = 0;  // <= 0: no idle connection is kept; never more than max_open
  std::chrono::steady_clock::duration max_lifetime{0};  // zero: connections live forever
  std::size_t stmt_cache_capacity = 64;                 // per connection; 0 disables the cache
};

class Pool;

// A connection borrowed from the pool; given back when the lease ends. A
// connection found lost is closed instead of being kept.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Return(); }

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }
  // Gives the connection back now.
  void Return();

 private:
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

// Safe from any thread.
class Pool {
 public:
  Pool(Dsn dsn, PoolLimits limits);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection that still looks alive and young enough, else a new one;
  // waits while the open limit is reached. Fails with the connect error.
  base::Result<Lease> Acquire();
  const Dsn& dsn() const { return dsn_; }
  // Open connections (borrowed and idle), idle ones, and callers waiting in
  // Acquire at the open limit; for tests.
  int open_count() const;
  std::size_t idle_count() const;
  int waiting_count() const;

 private:
  friend class Lease;
  void Release(std::unique_ptr<Connection> conn);
  bool Expired(const Connection& conn) const;
  int IdleLimit() const;

  const Dsn dsn_;
  const PoolLimits limits_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_; last = most recent
  int open_ = 0;                                   // guarded by mu_
  int waiting_ = 0;                                // guarded by mu_
};

}  // namespace db
