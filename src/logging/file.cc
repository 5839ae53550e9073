#include "logging/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace file {

namespace {

base::Error OsError(std::string_view op, const std::string& path, int e) {
  return base::Error(std::string(op) + " " + path + ": " + base::ErrnoText(e));
}

int StatErrno(const std::string& src) {
  struct stat st {};
  return ::stat(src.c_str(), &st) == 0 ? 0 : errno;
}

// Creates one directory; an existing directory is fine.
base::Error MkOne(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  const int e = errno;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", dir, ENOTDIR);
  }
  return OsError("mkdir", dir, e);
}

}  // namespace

bool CheckNotExist(const std::string& src) { return StatErrno(src) == ENOENT; }

bool CheckPermission(const std::string& src) { return StatErrno(src) == EACCES; }

base::Error MkDir(const std::string& src) {
  if (src.empty()) return OsError("mkdir", src, ENOENT);
  // Each prefix ending before a "/" is a parent; the whole path comes last.
  for (std::size_t pos = src.find('/', 1); pos != std::string::npos; pos = src.find('/', pos + 1)) {
    if (src[pos - 1] == '/') continue;
    base::Error err = MkOne(src.substr(0, pos));
    if (!err.ok()) return err;
  }
  if (src.back() == '/') return {};
  return MkOne(src);
}

base::Error IsNotExistMkDir(const std::string& src) {
  if (CheckNotExist(src)) return MkDir(src);
  return {};
}

base::Result<int> Open(const std::string& name, int flag, int perm) {
  const int fd = ::open(name.c_str(), flag | O_CLOEXEC, static_cast<mode_t>(perm));
  if (fd < 0) return OsError("open", name, errno);
  return fd;
}

base::Result<int> MustOpen(const std::string& fileName, const std::string& filePath) {
  if (CheckPermission(filePath)) {
    return base::Error("file.CheckPermission Permission denied src: " + filePath);
  }
  if (base::Error err = IsNotExistMkDir(filePath); !err.ok()) {
    return base::Error("file.IsNotExistMkDir src: " + filePath + ", err: " + err.text());
  }
  // O_NONBLOCK, then fstat: a FIFO, a socket or a directory in the log file's
  // place is refused rather than written to until its buffer fills and the
  // run blocks. A character device (/dev/null, /dev/full) is taken.
  base::Result<int> fd = Open(filePath + fileName, O_APPEND | O_CREAT | O_RDWR | O_NONBLOCK, 0644);
  if (!fd.ok()) return base::Error("Fail to OpenFile :" + fd.error().text());
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))) {
    (void)::close(*fd);
    return base::Error("Fail to OpenFile :" + filePath + fileName + " is not a regular file");
  }
  (void)::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace file
