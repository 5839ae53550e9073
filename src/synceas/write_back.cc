/*
 * Keeps a write-back's statements in one transaction whose fate hangs on last_, set by Begin and
 * then by each Exec; a failed begin goes to the global log.
 */
#include "synceas/write_back.h"

#include "logging/log_file.h"

namespace synceas {

WriteBack::WriteBack(db::Engine& engine) {
  session_ = engine.NewSession();
  last_ = session_->Begin();
  if (!last_.ok()) logging::Error({"tx.Begin 事务启动失败__error:", last_});
}

WriteBack::~WriteBack() {
  if (finished_ || !session_) return;
  (void)session_->Rollback();
  (void)session_->Close();
}

base::Error WriteBack::Exec(std::string_view sql, std::span<const db::Arg> args) {
  if (!session_) return last_;
  auto affected = session_->Exec(sql, args);
  last_ = affected.error();
  return last_;
}

base::Error WriteBack::Finish() {
  if (finished_ || !session_) return base::Error();
  // Set before the commit, so even when that fails the destructor does not roll back and close a
  // second time.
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
