#include "synceas/read_ahead.h"

#include <exception>
#include <utility>

#include "db/catalogue.h"

namespace synceas {
namespace {

// The read of one document; a failure, also one that escapes the engine as an
// exception, is an empty result: the record's own turn reads again and
// reports.
base::Result<db::RowSet> ReadDocument(db::Engine& engine, std::string_view sqlname,
                                      const db::Arg& key) {
  try {
    return db::RunNamedUnlogged(engine, sqlname, key);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  } catch (...) {
    return base::Error("unknown failure");
  }
}

}  // namespace

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

void ReadAhead::Plan(std::string_view sqlname, db::Arg key) {
  plan_.emplace(Job{std::string(sqlname), std::move(key)});
}

void ReadAhead::ForgetPlan() { plan_.reset(); }

void ReadAhead::Read() {
  if (!plan_) return;
  {
    std::lock_guard lock(mu_);
    queued_ = std::move(plan_);
  }
  plan_.reset();
  changed_.notify_all();
  // Started at the first read, so that a batch that never reads ahead has no
  // thread for it.
  if (!reader_.joinable()) reader_ = std::thread([this] { Serve(); });
}

bool ReadAhead::InFlight(std::string_view sqlname, const db::Arg& key) const {
  return (queued_ && queued_->Is(sqlname, key)) ||
         (running_ && running_->wanted && running_->job.Is(sqlname, key));
}

std::optional<db::RowSet> ReadAhead::Take(std::string_view sqlname, const db::Arg& key) {
  std::unique_lock lock(mu_);
  // A read that started earlier is too old to use past its start plus the
  // maximum age, so there is no point waiting longer than that.
  const Clock::time_point until = running_ && running_->job.Is(sqlname, key)
                                      ? running_->started_at + max_age_
                                      : Clock::now() + max_age_;
  const bool ended = changed_.wait_until(lock, until, [&] { return !InFlight(sqlname, key); });
  std::optional<db::RowSet> found;
  if (ended && read_ && read_->job.Is(sqlname, key) &&
      Clock::now() - read_->started_at <= max_age_) {
    found = std::move(read_->rows);
  }
  // Every read handed over before this call is used up, as if it had ended.
  read_.reset();
  queued_.reset();
  if (running_) running_->wanted = false;
  return found;
}

void ReadAhead::Serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || queued_.has_value(); });
    if (stopping_) return;
    const Job job = *queued_;
    running_.emplace(Running{std::move(*queued_), Clock::now()});
    queued_.reset();
    // No lock while the database works: Take and Read go on meanwhile.
    lock.unlock();
    auto rows = ReadDocument(engine_, job.sqlname, job.key);
    lock.lock();
    if (running_->wanted && rows.ok() && !rows->empty()) {
      read_ = Document{std::move(running_->job), std::move(*rows), running_->started_at};
    }
    running_.reset();
    changed_.notify_all();
  }
}

}  // namespace synceas
