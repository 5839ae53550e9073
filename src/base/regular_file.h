#pragma once

// Files that easync keeps for itself (the pending file, the journal, the run
// lock, the metrics file) are regular files. Something else in their place (a
// FIFO, a device, a directory) is refused at once, never waited on: opening a
// FIFO for reading blocks until a writer comes, and a run stuck there could
// not even be stopped by a signal.

#include <string>

#include "base/result.h"

namespace base {

// Owns one file descriptor and closes it on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` (O_CLOEXEC is added) and `mode` for a created
// file, without blocking on what is found there, and keeps it only when it is
// a regular file; a symbolic link to one is followed. The descriptor is left
// in blocking mode. Errors: "<path> is not a regular file (a FIFO)" (also a
// device, a directory, a socket), and for a failed open the system's reason,
// "open <path>: <reason>"; `missing`, when given, is set when that reason is
// that the file does not exist.
Result<Fd> OpenRegularFile(const std::string& path, int flags, int mode = 0600,
                           bool* missing = nullptr);

// The whole of a regular file (see OpenRegularFile). Errors as
// OpenRegularFile's, and "read <path>: <reason>".
// `missing` as for OpenRegularFile.
Result<std::string> ReadRegularFile(const std::string& path, bool* missing = nullptr);

// The file a replacement of `path` must replace: `path` itself, or, when it
// is a symbolic link to an existing file, the file it leads to. Writing a new
// file beside `path` and renaming it over `path` would put a plain file in
// the link's place and leave its target stale; a packaged layout may link
// these files elsewhere.
std::string ReplacementTarget(const std::string& path);

}  // namespace base
