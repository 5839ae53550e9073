#pragma once

// The engine's parts shared by its queries and sessions.

#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.h"
#include "db/dsn.h"
#include "db/engine.h"
#include "db/engine_options.h"
#include "db/pool.h"

namespace db {

class EngineImpl final : public Engine {
 public:
  EngineImpl(Dsn dsn, EngineOptions options);

  base::Result<RowSet> Query(std::string_view sql, std::span<const Arg> args) override;
  std::unique_ptr<Queries> HoldConnection() override;
  std::unique_ptr<Session> NewSession() override;
  base::Result<StatementShape> Describe(std::string_view sql) override;

  // Runs one query on `held`, taking a pooled connection first when it holds
  // none or a lost one.
  base::Result<RowSet> QueryOn(Lease& held, std::string_view sql, std::span<const Arg> args);
  // Runs one statement on `conn`, timed and echoed.
  base::Result<int64_t> Run(Connection& conn, std::string_view sql, std::span<const Arg> args,
                            const RowCallback* on_row);
  // When a step to be echoed starts: the clock is read only while the echo is on.
  std::chrono::steady_clock::time_point EchoStart() const {
    return options_.showlog ? std::chrono::steady_clock::now()
                            : std::chrono::steady_clock::time_point{};
  }
  // Echoes a transaction step ("BEGIN TRANSACTION", "COMMIT", "ROLLBACK") that
  // started at `start` (from EchoStart).
  void EchoStep(std::string_view step, std::chrono::steady_clock::time_point start) const;

  Pool& pool() { return pool_; }
  const EngineOptions& options() const { return options_; }

 private:
  const EngineOptions options_;
  Pool pool_;
};

// A session on `engine`, which must outlive it.
std::unique_ptr<Session> NewSessionOn(EngineImpl& engine);

}  // namespace db
