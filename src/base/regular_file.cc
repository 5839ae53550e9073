#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace base {
namespace {

// What a non-regular file is, for the message.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) (void)::close(fd_);
}

Result<Fd> OpenRegularFile(const std::string& path, int flags, int mode, bool* missing) {
  if (missing != nullptr) *missing = false;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a peer, so that
  // fstat can refuse it. A directory cannot be opened for writing at all.
  Fd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (!fd.valid()) {
    const int err = errno;
    if (err == EISDIR || err == ENXIO) {  // a directory; a FIFO without a reader, a socket...
      struct stat st {};
      std::string kind = err == EISDIR ? "a directory" : "a FIFO";
      if (err == ENXIO && ::stat(path.c_str(), &st) == 0) kind = KindOf(st.st_mode);
      return Error(path + " is not a regular file (" + kind + ")");
    }
    if (missing != nullptr) *missing = err == ENOENT;
    return Error("open " + path + ": " + ErrnoText(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return Error("stat " + path + ": " + ErrnoText(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Error(path + " is not a regular file (" + KindOf(st.st_mode) + ")");
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

Result<std::string> ReadRegularFile(const std::string& path, bool* missing) {
  Result<Fd> fd = OpenRegularFile(path, O_RDONLY, 0, missing);
  if (!fd.ok()) return fd.error();
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("read " + path + ": " + ErrnoText(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

std::string ReplacementTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link: replaced as it stands
  std::string target(resolved);
  std::free(resolved);
  return target;
}

}  // namespace base
