/*
 * Lends connections and takes them back: Acquire hands one out in a Lease, and ending the Lease
 * sends it to Release, which keeps or closes it. open_ counts idle, lent and still connecting ones
 * alike, so a path that drops one must lower it and wake a waiter. The mutex covers the
 * bookkeeping, while connecting and closing happen outside it. A Lease holds a plain pointer to
 * its Pool, so the Pool must outlive it.
 */
#include "db/pool.h"

#include <algorithm>
#include <utility>

namespace db {

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The lease's own connection goes back first; merely overwriting conn_ would close it with
    // open_ still counting it.
    Return();
    pool_ = std::exchange(other.pool_, nullptr);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void Lease::Return() {
  if (conn_ != nullptr && pool_ != nullptr) pool_->Release(std::move(conn_));
  conn_.reset();
}

Pool::Pool(Dsn dsn, PoolLimits limits) : dsn_(std::move(dsn)), limits_(limits) {}

Pool::~Pool() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
  }
  // Closing sends a last packet: done outside the lock.
}

int Pool::IdleLimit() const {
  // With max_idle 10 and max_open 4 the result is 4; a negative max_idle counts as 0.
  int limit = std::max(limits_.max_idle, 0);
  if (limits_.max_open > 0) limit = std::min(limit, limits_.max_open);
  return limit;
}

bool Pool::Expired(const Connection& conn) const {
  if (limits_.max_lifetime.count() <= 0) return false;
  return std::chrono::steady_clock::now() - conn.created() >= limits_.max_lifetime;
}

base::Result<Lease> Pool::Acquire() {
  for (;;) {
    std::unique_ptr<Connection> conn;
    {
      std::unique_lock lock(mu_);
      ++waiting_;
      freed_.wait(lock, [&] {
        return !idle_.empty() || limits_.max_open <= 0 || open_ < limits_.max_open;
      });
      --waiting_;
      if (idle_.empty()) {
        ++open_;  // reserve the slot, then connect without the lock
        break;
      }
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (!Expired(*conn) && conn->LooksAlive()) return Lease(this, std::move(conn));
    conn.reset();  // dead or too old: closed, its slot freed
    {
      std::lock_guard lock(mu_);
      --open_;
    }
    freed_.notify_one();
  }
  auto conn = Connection::Open(dsn_, limits_.stmt_cache_capacity);
  if (!conn.ok()) {
    {
      std::lock_guard lock(mu_);
      // Gives back the slot reserved above; otherwise, with max_open set, failed connects would
      // use up the slots until Acquire waited forever.
      --open_;
    }
    freed_.notify_one();
    return conn.error();
  }
  return Lease(this, std::move(conn).value());
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mu_);
    const bool keep =
        !conn->lost() && !Expired(*conn) && static_cast<int>(idle_.size()) < IdleLimit();
    // A kept connection stays counted in open_.
    if (keep) {
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
  }
  freed_.notify_one();
  conn.reset();  // a connection not kept is closed here, outside the lock
}

int Pool::open_count() const {
  std::lock_guard lock(mu_);
  return open_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

int Pool::waiting_count() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace db
