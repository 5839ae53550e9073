#include "synceas/read_ahead.h"

#include <utility>

#include "db/catalogue.h"

namespace synceas {

void ReadAhead::Plan(std::string_view sqlname, db::Arg key) {
  Clear();
  plan_.emplace(std::string(sqlname), std::move(key));
}

void ReadAhead::Clear() {
  plan_.reset();
  read_ = false;
  rows_.reset();
}

void ReadAhead::Read() {
  if (!plan_ || read_) return;
  read_ = true;
  auto rows = db::RunNamedUnlogged(engine_, plan_->first, plan_->second);
  if (!rows.ok() || rows->empty()) return;
  rows_ = std::move(*rows);
  read_at_ = std::chrono::steady_clock::now();
}

std::optional<db::RowSet> ReadAhead::Take(std::string_view sqlname, const db::Arg& key) {
  std::optional<db::RowSet> found;
  if (rows_ && plan_->first == sqlname && plan_->second == key &&
      std::chrono::steady_clock::now() - read_at_ <= max_age_) {
    found = std::move(rows_);
  }
  Clear();
  return found;
}

}  // namespace synceas
