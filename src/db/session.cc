// Sessions of the raw-SQL engine: ordinary mode, where each statement takes a
// pooled connection of its own and takes effect at once, and one transaction
// at a time on a connection held from Begin to Commit, Rollback or Close.

#include <string_view>

#include "db/engine_impl.h"

namespace db {

namespace {

class SessionImpl final : public Session {
 public:
  explicit SessionImpl(EngineImpl& engine) : engine_(engine) {}
  ~SessionImpl() override { (void)Close(); }
  SessionImpl(const SessionImpl&) = delete;
  SessionImpl& operator=(const SessionImpl&) = delete;

  base::Error Begin() override;
  base::Result<int64_t> Exec(std::string_view sql, std::span<const Arg> args) override;
  base::Error Commit() override { return Finish("COMMIT"); }
  base::Error Rollback() override { return Finish("ROLLBACK"); }
  base::Error Close() override;

 private:
  base::Error Finish(std::string_view step);

  EngineImpl& engine_;
  Lease tx_;  // the open transaction's connection; empty in ordinary mode
  bool closed_ = false;
};

base::Error SessionImpl::Begin() {
  if (closed_) return base::Error("sql: session is closed");
  if (tx_) return {};  // a transaction is open already: it goes on
  auto lease = engine_.pool().Acquire();
  if (!lease.ok()) return lease.error();
  const auto start = engine_.EchoStart();
  auto err = (*lease)->RunText(engine_.options().begin_statement);
  engine_.EchoStep("BEGIN TRANSACTION", start);
  // On failure the connection goes back (or is dropped when lost) and the
  // session stays in ordinary mode.
  if (!err.ok()) return err;
  tx_ = std::move(lease).value();
  return {};
}

base::Result<int64_t> SessionImpl::Exec(std::string_view sql, std::span<const Arg> args) {
  if (closed_) return base::Error("sql: session is closed");
  if (tx_) return engine_.Run(*tx_, sql, args, nullptr);
  auto lease = engine_.pool().Acquire();
  if (!lease.ok()) return lease.error();
  return engine_.Run(**lease, sql, args, nullptr);
}

// Ends the open transaction; nothing to do without one.
base::Error SessionImpl::Finish(std::string_view step) {
  if (closed_ || !tx_) return {};
  const auto start = engine_.EchoStart();
  auto err = step == "COMMIT" ? tx_->Commit() : tx_->Rollback();
  engine_.EchoStep(step, start);
  // A connection whose transaction ended in doubt is closed, never reused:
  // the server rolls back whatever is left when it goes.
  if (!err.ok()) tx_->Discard();
  tx_.Return();
  return err;
}

base::Error SessionImpl::Close() {
  if (closed_) return {};
  auto err = Finish("ROLLBACK");
  closed_ = true;
  return err;
}

}  // namespace

std::unique_ptr<Session> NewSessionOn(EngineImpl& engine) {
  return std::make_unique<SessionImpl>(engine);
}

}  // namespace db
