/*
 * Turns a connection text into a pooled engine and runs statements on it, collecting each result
 * row as texts. The open functions end in OpenEngineWith, which parses the text and builds the
 * engine without connecting; a connection is first asked for when a statement needs one. One-off
 * and held queries share QueryOn and differ only in how long their lease lives. Run wraps
 * execution with timing and the optional SQL echo.
 */
#include "db/engine.h"

#include <mutex>
#include <string>
#include <utility>

#include "base/text.h"
#include "db/cell.h"
#include "db/engine_impl.h"
#include "db/sql_echo.h"

namespace db {

std::string ArgText(const Arg& a) {
  if (const auto* text = std::get_if<std::string>(&a)) return *text;
  return std::to_string(std::get<int64_t>(a));
}

namespace {

PoolLimits LimitsOf(const EngineOptions& o) {
  PoolLimits limits;
  limits.max_open = o.max_open;
  limits.max_idle = o.max_idle;
  limits.stmt_cache_capacity = o.stmt_cache_capacity;
  return limits;  // the engine's connections have no lifetime
}

}  // namespace

// The limits are read from options_, not from the parameter, which has been moved from by then.
// This relies on options_ being declared before pool_ in the class.
EngineImpl::EngineImpl(Dsn dsn, EngineOptions options)
    : options_(std::move(options)), pool_(std::move(dsn), LimitsOf(options_)) {}

base::Result<int64_t> EngineImpl::Run(Connection& conn, std::string_view sql,
                                      std::span<const Arg> args, const RowCallback* on_row) {
  const auto start = EchoStart();
  auto result = conn.Run(sql, args, on_row, pool_.dsn().parse_time);
  // The echo is written whether or not the statement succeeded. Its duration includes the time
  // spent in on_row, so for queries also the conversion of cells to text.
  if (options_.showlog) {
    Echo(*options_.echo, sql, args, std::chrono::steady_clock::now() - start);
  }
  return result;
}

void EngineImpl::EchoStep(std::string_view step,
                          std::chrono::steady_clock::time_point start) const {
  if (options_.showlog) Echo(*options_.echo, step, {}, std::chrono::steady_clock::now() - start);
}

base::Result<RowSet> EngineImpl::Query(std::string_view sql, std::span<const Arg> args) {
  Lease lease;
  return QueryOn(lease, sql, args);
}

base::Result<RowSet> EngineImpl::QueryOn(Lease& held, std::string_view sql,
                                         std::span<const Arg> args) {
  if (sql.empty()) return base::Error("Table not found");
  // A lost connection is given back before another is requested, so the holder does not occupy two
  // pool places at once.
  if (held && held->lost()) held.Return();
  // Query passes a fresh lease and so acquires every time; a HeldConnection arrives here with the
  // lease of its previous query and skips this.
  if (!held) {
    auto lease = pool_.Acquire();
    if (!lease.ok()) return lease.error();
    held = std::move(lease).value();
  }
  RowSet rows;
  const TimeZoneMode loc = pool_.dsn().loc;
  const RowCallback collect = [&](const Columns& columns, std::span<const Cell> cells) {
    std::vector<std::string> values;
    values.reserve(cells.size());
    for (const Cell& c : cells) values.push_back(CellText(c, loc));
    rows.emplace_back(columns, std::move(values));
  };
  auto ran = Run(*held, sql, args, &collect);
  // Rows collected before a failure are dropped: an error after two rows returns the error alone.
  if (!ran.ok()) return ran.error();
  return rows;
}

namespace {

class HeldConnection final : public Queries {
 public:
  // Keeps a reference, so the engine must outlive this object. No connection is taken until the
  // first Query.
  explicit HeldConnection(EngineImpl& engine) : engine_(engine) {}
  base::Result<RowSet> Query(std::string_view sql, std::span<const Arg> args) override {
    return engine_.QueryOn(held_, sql, args);
  }

 private:
  EngineImpl& engine_;
  Lease held_;
};

}  // namespace

std::unique_ptr<Queries> EngineImpl::HoldConnection() {
  return std::make_unique<HeldConnection>(*this);
}

std::unique_ptr<Session> EngineImpl::NewSession() { return NewSessionOn(*this); }

base::Result<StatementShape> EngineImpl::Describe(std::string_view sql) {
  if (sql.empty()) return base::Error("Table not found");
  auto lease = pool_.Acquire();
  if (!lease.ok()) return lease.error();
  // Calls the connection directly instead of Run, which keeps this out of the SQL echo.
  return (*lease)->Describe(sql);
}

base::Result<std::unique_ptr<Engine>> OpenEngineWith(std::string_view dataSourceName,
                                                     EngineOptions options) {
  auto dsn = ParseDsn(dataSourceName);
  if (!dsn.ok()) return dsn.error();
  // Run and EchoStep dereference the echo pointer whenever showlog is set, so showlog must be off
  // when there is no sink.
  if (options.echo == nullptr) options.showlog = false;
  return std::unique_ptr<Engine>(new EngineImpl(std::move(dsn).value(), std::move(options)));
}

base::Result<std::unique_ptr<Engine>> OpenEngine(std::string_view dataSourceName, int maxOpenConns,
                                                 int maxIdleConns, bool showlog, base::Sink* echo) {
  EngineOptions options;
  options.max_open = maxOpenConns;
  options.max_idle = maxIdleConns;
  options.showlog = showlog;
  options.echo = echo;
  return OpenEngineWith(dataSourceName, std::move(options));
}

base::Result<std::unique_ptr<Engine>> SQLInit(std::string_view driverName,
                                              std::string_view dataSourceName, int maxOpenConns,
                                              int maxIdleConns, bool showlog, base::Sink& out) {
  if (driverName != "mysql") {
    return base::Error("sql: unknown driver \"" + std::string(driverName) + "\"");
  }
  return OpenEngine(dataSourceName, maxOpenConns, maxIdleConns, showlog, &out);
}

}  // namespace db
