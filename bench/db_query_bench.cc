// A one-row query by key on the raw-SQL engine, with and without the
// per-connection statement cache, beside a minimal Connector/C client that
// prepares once and then only binds, executes and fetches (the round trips
// no client can avoid).

#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/engine.h"
#include "db/engine_options.h"

namespace {

// Times the same primary-key SELECT through db::Engine and through plain Connector/C calls. The
// program first checks its environment, builds the DSN, table name and query text, then creates
// and fills the table, runs the registered benchmarks and drops the table. The three strings are
// set in main before the first engine opens and are read from then on, so the benchmarks depend on
// that order. The engine benchmarks share one body and differ in the cache capacity they pass; the
// Connector/C one connects from the environment directly.
constexpr int kRows = 1000;
std::string g_dsn;    // the test database, set by main
std::string g_table;  // bench_items_<pid>
std::string g_select;

// An unset variable and one set to nothing both give an empty string, which lets main reject
// either with one check.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The sandbox's port from the environment; 0 (Connector/C's default port)
// when it is unset or not a number.
unsigned EnvPort() {
  const std::string text = Env("EASYNC_TEST_MYSQL_PORT");
  unsigned port = 0;
  // A number too large for unsigned also ends here, because from_chars reports it as out of range.
  if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc()) return 0;
  return port;
}

// A failed open gives nullptr and drops the error text, so callers have to test the result.
std::unique_ptr<db::Engine> OpenEngine(std::size_t cache_capacity) {
  db::EngineOptions options;
  options.max_open = 4;
  options.max_idle = 2;
  options.stmt_cache_capacity = cache_capacity;
  auto engine = db::OpenEngineWith(g_dsn, options);
  return engine.ok() ? std::move(engine).value() : nullptr;
}

// The engine is opened before the timed loop, and a failure to open skips the benchmark instead of
// ending the program.
void QueryByKey(benchmark::State& state, std::size_t cache_capacity) {
  auto engine = OpenEngine(cache_capacity);
  if (engine == nullptr) {
    state.SkipWithError("cannot open the engine");
    return;
  }
  int64_t key = 0;
  for (auto _ : state) {
    // Maps 0..999 to ids 1..1000, and key 1000 wraps to id 1, so the lookups stay within the ids
    // CreateTable inserts.
    const std::array<db::Arg, 1> args{db::Arg(key % kRows + 1)};
    auto rows = engine->Query(g_select, args);
    if (!rows.ok() || rows->size() != 1) {
      state.SkipWithError(rows.ok() ? "expected one row" : rows.error().text().c_str());
      // SkipWithError does not leave the loop by itself; the break does.
      break;
    }
    benchmark::DoNotOptimize(rows->front().values().data());
    ++key;
  }
}

void BM_QueryByKey_StatementCache(benchmark::State& state) {
  QueryByKey(state, db::kDefaultStmtCacheCapacity);
}
void BM_QueryByKey_NoStatementCache(benchmark::State& state) { QueryByKey(state, 0); }

// The reference: one connection, prepared once, ten columns fetched as strings.
void BM_MinimalClient_PreparedOnce(benchmark::State& state) {
  MYSQL* m = mysql_init(nullptr);
  // With the host "localhost" the client would otherwise pick a Unix socket; the DSN also says
  // tcp, so both sides use the same transport.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  const unsigned port = EnvPort();
  if (mysql_real_connect(m, Env("EASYNC_TEST_MYSQL_HOST").c_str(),
                         Env("EASYNC_TEST_MYSQL_USER").c_str(),
                         Env("EASYNC_TEST_MYSQL_PASSWORD").c_str(),
                         Env("EASYNC_TEST_MYSQL_DB").c_str(), port, nullptr, 0) == nullptr) {
    state.SkipWithError(mysql_error(m));
    mysql_close(m);
    return;
  }
  MYSQL_STMT* st = mysql_stmt_init(m);
  mysql_stmt_prepare(st, g_select.data(), g_select.size());
  long long key = 0;
  // The parameter points at key, so assigning key in the loop changes what the next execute sends.
  // key is a long long to match the eight bytes of MYSQL_TYPE_LONGLONG.
  MYSQL_BIND param{};
  param.buffer_type = MYSQL_TYPE_LONGLONG;
  param.buffer = &key;
  // One bind for each column of g_select; a change to that column list has to change the 10 here
  // and in the two arrays below.
  std::array<MYSQL_BIND, 10> out{};
  std::array<std::array<char, 64>, 10> buf{};
  std::array<unsigned long, 10> len{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Asking for strings makes the client library convert the numeric and date columns to text as
    // it fetches.
    out[i].buffer_type = MYSQL_TYPE_STRING;
    out[i].buffer = buf[i].data();
    out[i].buffer_length = buf[i].size();
    out[i].length = &len[i];
  }
  int64_t n = 0;
  for (auto _ : state) {
    key = n++ % kRows + 1;
    mysql_stmt_bind_param(st, &param);
    if (mysql_stmt_execute(st) != 0) {
      state.SkipWithError(mysql_stmt_error(st));
      break;
    }
    // Rows are not buffered, so the fetch loop reads until the end of the result before the
    // connection takes the next execute.
    mysql_stmt_bind_result(st, out.data());
    while (mysql_stmt_fetch(st) == 0) benchmark::DoNotOptimize(buf[0].data());
    mysql_stmt_free_result(st);
  }
  mysql_stmt_close(st);
  mysql_close(m);
}

BENCHMARK(BM_QueryByKey_StatementCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryByKey_NoStatementCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MinimalClient_PreparedOnce)->Unit(benchmark::kMicrosecond);

// Creates the benchmark's table with kRows rows of ten columns.
bool CreateTable(db::Engine& engine) {
  auto s = engine.NewSession();
  const std::string create = "CREATE TABLE " + g_table +
                             " (id INT PRIMARY KEY, code VARCHAR(20), name VARCHAR(40), "
                             "unit VARCHAR(8), qty DECIMAL(10,2), price DOUBLE, note VARCHAR(40), "
                             "cat INT, issync INT, modified DATETIME)";
  // CREATE TABLE commits implicitly in MySQL, so it stands before the transaction that groups the
  // inserts.
  if (!s->Exec(create, {}).ok()) return false;
  if (!s->Begin().ok()) return false;
  const std::string insert =
      "INSERT INTO " + g_table + " VALUES (?, ?, '备件', '个', 12.5, 3.25, 'note', 7, 0, NOW())";
  for (int64_t id = 1; id <= kRows; ++id) {
    const std::array<db::Arg, 2> args{db::Arg(id), db::Arg("P-" + std::to_string(id))};
    if (!s->Exec(insert, args).ok()) return false;
  }
  return s->Commit().ok();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The password is left out of this list because an account may have an empty one.
  for (const char* name : {"EASYNC_TEST_MYSQL_HOST", "EASYNC_TEST_MYSQL_PORT",
                           "EASYNC_TEST_MYSQL_USER", "EASYNC_TEST_MYSQL_DB"}) {
    if (Env(name).empty()) {
      std::fprintf(stderr, "db_query_bench: %s is not set (start scripts/mariadb-sandbox.sh)\n",
                   name);
      return 1;
    }
  }
  g_dsn = Env("EASYNC_TEST_MYSQL_USER") + ":" + Env("EASYNC_TEST_MYSQL_PASSWORD") + "@tcp(" +
          Env("EASYNC_TEST_MYSQL_HOST") + ":" + Env("EASYNC_TEST_MYSQL_PORT") + ")/" +
          Env("EASYNC_TEST_MYSQL_DB") + "?charset=utf8&parseTime=True&loc=Local";
  // The process id keeps runs at the same time on one server from sharing a table.
  g_table = "bench_items_" + std::to_string(::getpid());
  g_select = "SELECT id, code, name, unit, qty, price, note, cat, issync, modified FROM " +
             g_table + " WHERE id = ?";
  // Stays open across the benchmarks because it also drops the table at the end.
  auto admin = OpenEngine(db::kDefaultStmtCacheCapacity);
  if (admin == nullptr || !CreateTable(*admin)) {
    std::fprintf(stderr, "db_query_bench: cannot create table %s\n", g_table.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)admin->NewSession()->Exec("DROP TABLE " + g_table, {});
  return 0;
}
