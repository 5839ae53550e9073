// Sessions, the SQL echo, the process-wide engine and the connection pool
// against a real MariaDB.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "db/engine.h"
#include "db/engine_options.h"
#include "db/pool.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::HasSubstr;

constexpr const char* kSessionSchema =
    "CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20)) ENGINE=InnoDB CHARACTER SET utf8mb4";
constexpr const char* kInsert = "INSERT INTO t (id, s) VALUES (?, ?)";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("db_session", kSessionSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(schema).value();
  }

  std::unique_ptr<db::Engine> Open(db::EngineOptions options = {}) {
    if (options.max_open == 0) options.max_open = 10;
    if (options.max_idle == 0) options.max_idle = 1;
    auto engine = db::OpenEngineWith(schema_->Dsn(), std::move(options));
    EXPECT_TRUE(engine.ok()) << engine.error().text();
    return engine.ok() ? std::move(engine).value() : nullptr;
  }

  // Rows in t, counted on the fixture's own connection (committed data only).
  std::string Count() {
    auto rows = schema_->Select("SELECT COUNT(*) FROM t");
    return rows.ok() ? rows->at(0).at(0) : rows.error().text();
  }

  static base::Result<int64_t> Insert(db::Session& s, int64_t id) {
    const std::array<db::Arg, 2> args{db::Arg(id), db::Arg(std::string("row"))};
    return s.Exec(kInsert, args);
  }

  static std::string ConnectionId(db::Queries& db) {
    auto rows = db.Query("SELECT CONNECTION_ID() AS id", {});
    return rows.ok() && rows->size() == 1 ? rows->front().Get("id") : rows.error().text();
  }

  // Kills a connection and waits until the server has let it go.
  void Kill(const std::string& id) {
    ASSERT_TRUE(schema_->Exec("KILL CONNECTION " + id).ok());
    for (int i = 0; i < 500; ++i) {
      auto rows =
          schema_->Select("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id);
      ASSERT_TRUE(rows.ok());
      if (rows->at(0).at(0) == "0") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "connection " << id << " outlived its KILL";
  }

  std::unique_ptr<testsupport::TestSchema> schema_;
};

TEST_F(SessionTest, TransactionEndsAsItsLastStepSays) {
  enum class End { kCommit, kRollback, kClose, kDestroy };
  struct Case {
    End end;
    const char* rows_after;
  } cases[] = {
      {End::kCommit, "1"},    // commit makes the row visible to others
      {End::kRollback, "0"},  // roll back discards it
      {End::kClose, "0"},     // close rolls back what is still open
      {End::kDestroy, "0"},   // so does dropping the session unclosed
  };
  auto engine = Open();
  int64_t id = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(schema_->Exec("DELETE FROM t").ok());
    auto s = engine->NewSession();
    ASSERT_TRUE(s->Begin().ok());
    auto inserted = Insert(*s, ++id);
    ASSERT_TRUE(inserted.ok()) << inserted.error().text();
    EXPECT_EQ(*inserted, 1);
    EXPECT_EQ(Count(), "0");  // not yet visible outside the transaction
    switch (c.end) {
      case End::kCommit:
        EXPECT_TRUE(s->Commit().ok());
        break;
      case End::kRollback:
        EXPECT_TRUE(s->Rollback().ok());
        break;
      case End::kClose:
        EXPECT_TRUE(s->Close().ok());
        EXPECT_TRUE(s->Close().ok());  // a second close does nothing
        break;
      case End::kDestroy:
        s.reset();
        break;
    }
    EXPECT_EQ(Count(), c.rows_after) << static_cast<int>(c.end);
    if (s == nullptr) continue;
    // The transaction is finished: further commits and roll backs do nothing.
    EXPECT_TRUE(s->Rollback().ok());
    EXPECT_TRUE(s->Commit().ok());
    EXPECT_EQ(Count(), c.rows_after);
  }
}

TEST_F(SessionTest, AfterCommitStatementsTakeEffectAtOnce) {
  auto engine = Open();
  auto s = engine->NewSession();
  ASSERT_TRUE(s->Begin().ok());
  ASSERT_TRUE(Insert(*s, 1).ok());
  ASSERT_TRUE(s->Commit().ok());
  ASSERT_TRUE(Insert(*s, 2).ok());
  EXPECT_EQ(Count(), "2");
  EXPECT_TRUE(s->Rollback().ok());  // nothing open: nothing to undo
  EXPECT_EQ(Count(), "2");
}

TEST_F(SessionTest, FailedBeginLeavesTheSessionInOrdinaryMode) {
  db::EngineOptions options;
  options.begin_statement = "START TRANSACTION WITH NONSENSE";  // the server refuses it
  auto engine = Open(options);
  auto s = engine->NewSession();
  const base::Error begun = s->Begin();
  ASSERT_FALSE(begun.ok());
  EXPECT_THAT(begun.text(), HasSubstr("Error 1064 (42000)"));
  ASSERT_TRUE(Insert(*s, 1).ok());
  EXPECT_EQ(Count(), "1");  // took effect at once
  EXPECT_TRUE(s->Rollback().ok());
  EXPECT_EQ(Count(), "1");  // nothing to roll back
  EXPECT_TRUE(s->Close().ok());
  EXPECT_EQ(Count(), "1");
}

TEST_F(SessionTest, EchoWritesOneLinePerStatementIncludingTransactionSteps) {
  base::Sink echo;
  db::EngineOptions options;
  options.showlog = true;
  options.echo = &echo;
  {
    auto engine = Open(options);
    auto s = engine->NewSession();
    ASSERT_TRUE(s->Begin().ok());
    ASSERT_TRUE(Insert(*s, 5).ok());
    ASSERT_TRUE(s->Commit().ok());
    ASSERT_TRUE(s->Begin().ok());
    ASSERT_TRUE(s->Close().ok());  // rolls back, echoed as such
    const std::array<db::Arg, 1> key{db::Arg(std::string("5"))};
    ASSERT_TRUE(engine->Query("SELECT s FROM t WHERE id = ?", key).ok());
    EXPECT_FALSE(engine->Query("", {}).ok());  // never sent: no line
  }
  const std::string all = echo.Text(base::Sink::kOut);
  const std::string stamp = R"(\[db\] \[info\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[SQL\] )";
  const std::string took = R"( - \d+(\.\d{3})?(ns|µs|ms|s)\n)";
  const std::regex expected(stamp + "BEGIN TRANSACTION \\[\\]" + took +  //
                            stamp + "INSERT INTO t \\(id, s\\) VALUES \\(\\?, \\?\\) \\[5 row\\]" +
                            took +                                       //
                            stamp + "COMMIT \\[\\]" + took +             //
                            stamp + "BEGIN TRANSACTION \\[\\]" + took +  //
                            stamp + "ROLLBACK \\[\\]" + took +           //
                            stamp + "SELECT s FROM t WHERE id = \\? \\[5\\]" + took);
  EXPECT_TRUE(std::regex_match(all, expected)) << all;
}

TEST_F(SessionTest, SqlInitOpensAnEngineEchoingToItsSink) {
  base::Sink quiet;
  auto engine = db::SQLInit("mysql", schema_->Dsn(), 1000, 10, false, quiet);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  const std::string id = ConnectionId(**engine);
  EXPECT_EQ(quiet.Text(base::Sink::kOut), "");  // the echo is off
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;

  base::Sink echo;
  auto echoing = db::SQLInit("mysql", schema_->Dsn(), 1, 1, true, echo);
  ASSERT_TRUE(echoing.ok());
  (void)ConnectionId(**echoing);
  EXPECT_NE(echo.Text(base::Sink::kOut).find("[SQL] SELECT CONNECTION_ID()"), std::string::npos)
      << echo.Text(base::Sink::kOut);
  // Another driver, or an unreadable text, opens nothing.
  EXPECT_FALSE(db::SQLInit("other", schema_->Dsn(), 1, 1, true, echo).ok());
  EXPECT_FALSE(db::SQLInit("mysql", "garbage", 1, 1, true, echo).ok());
}

TEST_F(SessionTest, ReusesPreparedStatementsPerConnection) {
  struct Case {
    std::size_t capacity;
    int prepares_for_three_runs;
  } cases[] = {
      {db::kDefaultStmtCacheCapacity, 0},  // prepared once before, then re-executed
      {0, 3},                              // without the cache: prepared at every run
  };
  for (const Case& c : cases) {
    db::EngineOptions options;
    options.stmt_cache_capacity = c.capacity;
    auto engine = Open(options);
    const std::array<db::Arg, 1> key{db::Arg(int64_t{1})};
    const char* kStatus = "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'";
    auto prepares = [&] {
      auto rows = engine->Query(kStatus, {});
      return rows.ok() ? std::stoi(rows->front().Get("Value")) : -1;
    };
    ASSERT_TRUE(engine->Query("SELECT s FROM t WHERE id = ?", key).ok());
    const std::string id = ConnectionId(*engine);
    const int before = prepares();
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(engine->Query("SELECT s FROM t WHERE id = ?", key).ok());
    // The status query itself is prepared again when nothing is cached.
    const int status_runs = c.capacity == 0 ? 1 : 0;
    EXPECT_EQ(prepares() - before, c.prepares_for_three_runs + status_runs) << c.capacity;
    EXPECT_EQ(ConnectionId(*engine), id);  // all on the one pooled connection
  }
}

TEST_F(SessionTest, KilledIdleConnectionIsReplaced) {
  auto engine = Open();
  const std::string first = ConnectionId(*engine);
  Kill(first);
  const std::string second = ConnectionId(*engine);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.find_first_not_of("0123456789"), std::string::npos) << second;
}

TEST_F(SessionTest, HeldConnectionServesEachQueryAndALostOneIsReplaced) {
  db::EngineOptions options;
  options.max_idle = 2;
  auto engine = Open(options);
  auto held = engine->HoldConnection();
  const std::string first = ConnectionId(*held);
  ASSERT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
  EXPECT_NE(ConnectionId(*engine), first);  // not in the pool while held
  EXPECT_EQ(ConnectionId(*held), first);
  Kill(first);
  EXPECT_FALSE(held->Query("SELECT 1", {}).ok());  // its connection is gone
  const std::string second = ConnectionId(*held);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.find_first_not_of("0123456789"), std::string::npos) << second;
  held.reset();
  EXPECT_EQ(ConnectionId(*engine), second);  // given back to the pool
}

TEST_F(SessionTest, ConnectionLostInATransactionIsDroppedNotReused) {
  auto engine = Open();
  auto s = engine->NewSession();
  ASSERT_TRUE(s->Begin().ok());
  ASSERT_TRUE(Insert(*s, 1).ok());
  // The transaction's connection takes a named lock, which tells its id.
  // Lock names are server-wide: the schema's name keeps this one to this test.
  ASSERT_TRUE(s->Exec("SELECT GET_LOCK('" + schema_->name() + "', 0)", {}).ok());
  auto holder = schema_->Select("SELECT IS_USED_LOCK('" + schema_->name() + "')");
  ASSERT_TRUE(holder.ok());
  const std::string tx_conn = holder->at(0).at(0);
  Kill(tx_conn);
  EXPECT_FALSE(Insert(*s, 2).ok());  // the transaction's connection is gone
  EXPECT_FALSE(s->Commit().ok());
  EXPECT_TRUE(s->Close().ok());
  EXPECT_EQ(Count(), "0");
  // The pool goes on with live connections only.
  for (int i = 0; i < 3; ++i) {
    const std::string id = ConnectionId(*engine);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    EXPECT_NE(id, tx_conn);
  }
  auto fresh = engine->NewSession();
  EXPECT_TRUE(Insert(*fresh, 3).ok());
  EXPECT_EQ(Count(), "1");
}

TEST_F(SessionTest, PoolRetiresConnectionsAfterTheirLifetime) {
  auto dsn = db::ParseDsn(schema_->Dsn());
  ASSERT_TRUE(dsn.ok());
  struct Case {
    std::chrono::nanoseconds lifetime;
    bool same_connection;
  } cases[] = {
      {std::chrono::nanoseconds(0), true},   // no lifetime: the idle connection is reused
      {std::chrono::nanoseconds(1), false},  // expired at once: a new one each time
  };
  for (const Case& c : cases) {
    db::PoolLimits limits;
    limits.max_open = 2;
    limits.max_idle = 2;
    limits.max_lifetime = c.lifetime;
    db::Pool pool(*dsn, limits);
    auto id_of_next = [&pool] {
      std::string id;
      auto lease = pool.Acquire();
      if (!lease.ok()) return lease.error().text();
      const db::RowCallback read = [&](const db::Columns&, std::span<const db::Cell> cells) {
        id = std::to_string(cells[0].kind == db::CellKind::kUnsigned ? cells[0].u : 0);
      };
      auto ran = (*lease)->Run("SELECT CONNECTION_ID()", {}, &read, true);
      return ran.ok() ? id : ran.error().text();
    };
    const std::string first = id_of_next();
    EXPECT_EQ(id_of_next() == first, c.same_connection) << first;
    EXPECT_LE(pool.open_count(), 1);
  }
}

TEST_F(SessionTest, PoolWaitsForAConnectionAtTheOpenLimit) {
  auto dsn = db::ParseDsn(schema_->Dsn());
  ASSERT_TRUE(dsn.ok());
  db::PoolLimits limits;
  limits.max_open = 1;
  limits.max_idle = 1;
  db::Pool pool(*dsn, limits);
  auto connection_id = [](db::Connection& conn) {
    std::string id;
    const db::RowCallback read = [&](const db::Columns&, std::span<const db::Cell> cells) {
      id = std::to_string(cells[0].u);
    };
    auto ran = conn.Run("SELECT CONNECTION_ID()", {}, &read, true);
    return ran.ok() ? id : ran.error().text();
  };
  auto held = pool.Acquire();
  ASSERT_TRUE(held.ok()) << held.error().text();
  const std::string first = connection_id(**held);
  std::string second;
  std::atomic<bool> done{false};
  // Beyond the limit the second borrower cannot connect anew: it waits and
  // gets the one connection once the first gives it back.
  std::thread borrower([&] {
    auto lease = pool.Acquire();
    second = lease.ok() ? connection_id(**lease) : lease.error().text();
    done = true;
  });
  while (!done && pool.waiting_count() == 0) std::this_thread::yield();
  EXPECT_FALSE(done) << "the second borrower did not wait";
  held->Return();
  borrower.join();
  EXPECT_EQ(second, first);
  EXPECT_EQ(pool.open_count(), 1);
}

}  // namespace
