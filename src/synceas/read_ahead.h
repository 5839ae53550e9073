#pragma once

// The next record's document, read while the ERP works on the current one.
//
// The batch sends one record at a time and waits for each answer. Reading the
// next record's document (its statement's lookup and the statement) during
// that wait takes two database round trips off the road of every record. The
// read runs on a thread of this object's own, on a pooled connection of its
// own, so that the batch's thread hands it over and goes back to the exchange
// at once. It reads only: nothing is written, printed or logged (the SQL echo,
// when on, still shows its statements, at whatever point they run), and a read
// that failed or found no row is dropped, so that the record's own turn reads
// it again and reports what it finds as before.
//
// Threads: Plan, ForgetPlan, Read, Take and the destructor are called by one
// thread, the owner's (the batch's), never at the same time. The reader thread
// only calls the engine (db::RunNamedUnlogged), which is safe from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db/engine.h"
#include "db/row_set.h"

namespace synceas {

// How old a document read ahead may be when its record's turn comes, counted
// from the start of its read; an older one is read again, so that what is
// sent is never much older than the send. Also the longest Take waits for a
// read still running.
inline constexpr std::chrono::milliseconds kReadAheadMaxAge{2000};

class ReadAhead {
 public:
  // `engine` must outlive this object. The reader thread starts at the first Read.
  explicit ReadAhead(db::Engine& engine,
                     std::chrono::steady_clock::duration max_age = kReadAheadMaxAge)
      : engine_(engine), max_age_(max_age) {}
  // Stops the reader thread and joins it: waits for a read in progress to end
  // (a statement is not interrupted); a read handed over and not yet started
  // is dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Names the document to read next: statement `sqlname` with `key`. What
  // was read for an earlier plan stays until taken.
  void Plan(std::string_view sqlname, db::Arg key);
  // Forgets the plan; what was read stays until taken.
  void ForgetPlan();
  // Hands the planned document to the reader thread, once per plan, and
  // returns at once (it does no I/O and waits for no read). The reader keeps
  // its rows, in place of any read before, when the read succeeded with at
  // least one row. A plan handed over before and not yet started is replaced.
  void Read();
  // The rows read for exactly `sqlname` and `key`, when their read started at
  // most the maximum age ago. A read of that document still in progress is
  // waited for, at most the maximum age; if it is still running then, nothing
  // is returned (the record reads at its own turn) and its rows are dropped
  // when it ends. Forgets what was read, and every read handed over before,
  // either way; the plan stays.
  std::optional<db::RowSet> Take(std::string_view sqlname, const db::Arg& key);

 private:
  using Clock = std::chrono::steady_clock;

  // A document to read: its statement and key.
  struct Job {
    std::string sqlname;
    db::Arg key;
    bool Is(std::string_view name, const db::Arg& k) const { return sqlname == name && key == k; }
  };
  // A read the reader thread has started; its rows are kept only while wanted.
  struct Running {
    Job job;
    Clock::time_point started_at;
    bool wanted = true;
  };
  // What a read found.
  struct Document {
    Job job;
    db::RowSet rows;
    Clock::time_point started_at;
  };

  void Serve();  // the reader thread: one read per job until stopped
  bool InFlight(std::string_view sqlname, const db::Arg& key) const;  // mu_ held

  db::Engine& engine_;
  const Clock::duration max_age_;
  std::optional<Job> plan_;  // the owner's thread only

  std::mutex mu_;
  std::condition_variable changed_;  // a job handed over, a read ended, or stopping
  std::optional<Job> queued_;        // guarded by mu_: handed over, not started
  std::optional<Running> running_;   // guarded by mu_
  std::optional<Document> read_;     // guarded by mu_: the last read that found rows
  bool stopping_ = false;            // guarded by mu_
  std::thread reader_;  // started by Read and joined by the destructor (owner's thread)
};

}  // namespace synceas
