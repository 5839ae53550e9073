#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/regular_file.h"

namespace app {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(50);

}  // namespace

RunLock::RunLock(std::string_view dir) : dir_(dir) {
  if (dir_.empty()) dir_ = "./";
  if (dir_.back() != '/') dir_.push_back('/');
  path_ = dir_ + std::string(kRunLockFileName);
  // The directory that holds the runtime directory, by its path: it stays
  // when the runtime directory (or the link to it) is removed, renamed or
  // replaced during a run.
  std::string_view name(dir_);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const auto slash = name.rfind('/');
  parent_ =
      slash == std::string_view::npos ? std::string("./") : std::string(name.substr(0, slash + 1));
}

RunLock::~RunLock() { Release(); }

base::Error RunLock::TryAcquire() { return Attempt(busy_); }

namespace {

// An exclusive flock without waiting: 0, or the errno (EWOULDBLOCK: held).
int LockNow(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace

base::Error RunLock::Attempt(bool& busy) {
  busy = false;
  if (held()) return {};
  base::Fd parent(::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return base::Error("open " + parent_ + ": " + base::ErrnoText(errno));
  base::Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return base::Error("open " + dir_ + ": " + base::ErrnoText(errno));
  base::Result<base::Fd> file = base::OpenRegularFile(path_, O_RDWR | O_CREAT, 0644);
  if (!file.ok()) return file.error();
  for (const auto& [fd, what] : {std::pair{parent.get(), &parent_}, std::pair{dir.get(), &dir_},
                                 std::pair{file->get(), &path_}}) {
    if (const int err = LockNow(fd); err != 0) {
      busy = err == EWOULDBLOCK;
      if (busy) return base::Error("another run holds the lock file " + path_);
      return base::Error("lock " + *what + ": " + base::ErrnoText(err));
    }
  }
  parent_fd_ = parent.release();
  dir_fd_ = dir.release();
  fd_ = file->release();
  return {};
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
  // Closing the only descriptor of a description unlocks it.
  if (fd_ >= 0) (void)::close(fd_);
  if (dir_fd_ >= 0) (void)::close(dir_fd_);
  if (parent_fd_ >= 0) (void)::close(parent_fd_);
  fd_ = -1;
  dir_fd_ = -1;
  parent_fd_ = -1;
}

}  // namespace app
