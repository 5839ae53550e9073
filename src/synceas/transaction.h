#pragma once

// A database session holding one transaction, for a write-back.

#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/engine.h"
#include "logging/log.h"

namespace synceas {

// Opens a session on `engine` and begins a transaction. A failed begin is
// logged at ERROR ("tx.Begin 事务启动失败__error:") and the statements then
// take effect at once, outside any transaction.
class Transaction {
 public:
  Transaction(db::Engine& engine, logging::Log& log);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back and closes when Finish was not called (a failure unwound).
  ~Transaction();

  // Runs one statement; its outcome becomes the last database step's.
  base::Error Exec(std::string_view sql, std::span<const db::Arg> args);

  // Commits when the last database step succeeded, otherwise rolls back,
  // then closes the session. Returns the commit's failure; a rollback after
  // a failed statement returns success (the statement's error is the news).
  base::Error Finish();

 private:
  std::unique_ptr<db::Session> session_;
  base::Error last_;  // outcome of the last database step: begin or the latest statement
  bool finished_ = false;
};

}  // namespace synceas
