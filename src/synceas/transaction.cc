/*
 * Groups statements into one database transaction: the constructor begins it, each Exec overwrites
 * last_, and Finish reads last_ to choose between commit and rollback.
 */
#include "synceas/transaction.h"

namespace synceas {

Transaction::Transaction(db::Engine& engine, logging::Log& log) {
  session_ = engine.NewSession();
  last_ = session_->Begin();
  if (!last_.ok()) log.Error({"tx.Begin 事务启动失败__error:", last_});
}

Transaction::~Transaction() {
  if (finished_ || !session_) return;
  (void)session_->Rollback();
  (void)session_->Close();
}

base::Error Transaction::Exec(std::string_view sql, std::span<const db::Arg> args) {
  if (!session_) return last_;
  auto affected = session_->Exec(sql, args);
  // Only the latest outcome is kept: a failed statement followed by one that succeeds leaves last_
  // ok, and Finish then commits.
  last_ = affected.error();
  return last_;
}

base::Error Transaction::Finish() {
  if (finished_ || !session_) return base::Error();
  finished_ = true;
  base::Error result;
  if (last_.ok()) {
    result = session_->Commit();
  } else {
    (void)session_->Rollback();
  }
  (void)session_->Close();
  return result;
}

}  // namespace synceas
