#include "synceas/read_ahead.h"

#include <utility>

#include "db/catalogue.h"

namespace synceas {

void ReadAhead::Plan(std::string_view sqlname, db::Arg key) {
  plan_.emplace(std::string(sqlname), std::move(key));
}

void ReadAhead::ForgetPlan() { plan_.reset(); }

void ReadAhead::Read() {
  if (!plan_) return;
  auto [sqlname, key] = std::move(*plan_);
  plan_.reset();
  auto rows = db::RunNamedUnlogged(engine_, sqlname, key);
  if (!rows.ok() || rows->empty()) return;
  read_ = Document{std::move(sqlname), std::move(key), std::move(*rows),
                   std::chrono::steady_clock::now()};
}

std::optional<db::RowSet> ReadAhead::Take(std::string_view sqlname, const db::Arg& key) {
  std::optional<db::RowSet> found;
  if (read_ && read_->sqlname == sqlname && read_->key == key &&
      std::chrono::steady_clock::now() - read_->read_at <= max_age_) {
    found = std::move(read_->rows);
  }
  read_.reset();
  return found;
}

}  // namespace synceas
