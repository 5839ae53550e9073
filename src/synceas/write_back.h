#pragma once

// One database session holding one write-back transaction.

#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/engine.h"

namespace synceas {

// Opens a session on `engine` and begins a transaction. A failed begin is
// logged at ERROR ("tx.Begin 事务启动失败__error:") and the statements then
// take effect at once, outside any transaction.
class WriteBack {
 public:
  explicit WriteBack(db::Engine& engine);
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  // Rolls back and closes when Finish was not called (a failure unwound).
  ~WriteBack();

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
