#pragma once

// One run at a time: an exclusive flock on a lock file in the runtime
// directory, held by easync and `easyncctl sync` for the work that selects,
// sends and writes back.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

inline constexpr std::string_view kRunLockFileName = "easync.lock";

// The lock of one run: an exclusive flock on the directory that holds the
// runtime directory (found by path: it stays when the runtime directory, or
// the link to it, is removed, renamed or replaced during a run, so a second
// run still finds it held), on the runtime directory itself, and on the file
// <dir>/easync.lock, which is what earlier versions locked
// (so a run of either version keeps the other out). The file is created when
// missing (mode 0644) and never removed; it must be a regular file. A lock
// belongs to the open file description, so it ends when the process ends
// however it ends (a killed run never leaves it held), and the descriptors
// are close-on-exec, so no program started by the run keeps them. Not
// thread-safe; one object per run.
class RunLock {
 public:
  // `dir` is the runtime directory; a "/" is put between it and the file
  // name when it does not end in one. Nothing is opened yet.
  explicit RunLock(std::string_view dir);
  ~RunLock();  // releases
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock without waiting. Success when held (also when this object
  // held it already). Errors: "another run holds the lock file <path>" (also
  // when another run holds the directory); "open <path>: <reason>" (a missing
  // directory, no permission); "<path> is not a regular file (a FIFO)";
  // "lock <path>: <reason>" for any other failure of flock.
  base::Error TryAcquire();
  // Takes the lock, waiting at most `timeout` for the run that holds it
  // (polling every 50 ms). The same errors; when the wait ran out, "another
  // run holds the lock file <path> (waited <ms> ms)". `stop`, when given, is
  // read at every poll: once it says stop the wait ends with "stopped while
  // waiting for the lock file <path>".
  base::Error Acquire(std::chrono::milliseconds timeout, const std::function<bool()>& stop = {});
  // Gives the lock up (closes the file). Nothing happens when not held.
  void Release();

  bool held() const { return fd_ >= 0 && dir_fd_ >= 0 && parent_fd_ >= 0; }
  // Whether the last TryAcquire or Acquire failed because another run held
  // the lock (as opposed to a file that cannot be opened, or a stop).
  bool busy() const { return busy_; }
  const std::string& path() const { return path_; }

 private:
  // One attempt; `busy` is set when another run holds the lock.
  base::Error Attempt(bool& busy);

  std::string dir_;
  std::string path_;
  std::string parent_;  // the directory holding the runtime directory, "/"-terminated
  int parent_fd_ = -1;  // open while held
  int dir_fd_ = -1;     // the open runtime directory while held
  int fd_ = -1;         // the open lock file while held
  bool busy_ = false;
};

}  // namespace app
