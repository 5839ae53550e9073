#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace app {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(50);

std::string Reason(int err) { return std::generic_category().message(err); }

}  // namespace

RunLock::RunLock(std::string_view dir) : path_(dir) {
  if (!path_.empty() && path_.back() != '/') path_.push_back('/');
  path_.append(kRunLockFileName);
}

RunLock::~RunLock() { Release(); }

base::Error RunLock::TryAcquire() { return Attempt(busy_); }

base::Error RunLock::Attempt(bool& busy) {
  busy = false;
  if (held()) return {};
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error("open " + path_ + ": " + Reason(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd_ = fd;
    return {};
  }
  const int err = errno;
  (void)::close(fd);
  busy = err == EWOULDBLOCK;
  if (busy) return base::Error("another run holds the lock file " + path_);
  return base::Error("lock " + path_ + ": " + Reason(err));
}

base::Error RunLock::Acquire(std::chrono::milliseconds timeout, const std::function<bool()>& stop) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  for (;;) {
    base::Error err = Attempt(busy_);
    if (!busy_) return err;
    if (stop && stop()) {
      busy_ = false;
      return base::Error("stopped while waiting for the lock file " + path_);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
      return base::Error(err.text() + " (waited " + std::to_string(waited.count()) + " ms)");
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPollEvery, deadline - now));
  }
}

void RunLock::Release() {
  if (!held()) return;
  (void)::close(fd_);  // closing the only descriptor of the description unlocks it
  fd_ = -1;
}

}  // namespace app
