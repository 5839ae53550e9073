#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/regular_file.h"
#include "base/text.h"

namespace base {
namespace {

// A step that failed, with the errno it failed with; no step: success.
struct Failed {
  std::string step;
  int err = 0;
  bool ok() const { return step.empty(); }
};

// Opens and fsyncs `dir`; `opened` tells which of the two failed.
int SyncDirectory(const std::string& dir, bool& opened) {
  opened = false;
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return errno;
  opened = true;
  return ::fsync(d.get()) == 0 ? 0 : errno;
}

// Writes `text` into a new file `tmp` with `options.mode`, on disk and
// closed when it returns success; the caller removes it on failure.
Failed WriteTemporary(const std::string& tmp, std::string_view text,
                      const ReplaceOptions& options) {
  // A fresh file of our own: whatever stands at the temporary name (a stale
  // file, a link planted in a shared directory, a FIFO) is removed, and the
  // file is created exclusively, never followed or waited on.
  (void)::unlink(tmp.c_str());
  Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
              options.mode));
  if (!f.valid()) {
    const int err = errno;  // before the text below may allocate
    return {std::string(options.steps.create) + " " + tmp, err};
  }
  // The mode given to open is narrowed by the umask (the service's is 0027),
  // which would keep another user that must read the file (the metrics
  // collector) from reading it.
  if (::fchmod(f.get(), options.mode) != 0) {
    const int err = errno;
    return {"chmod " + tmp, err};
  }
  if (!WriteAll(f.get(), text)) {
    const int err = errno;
    return {"write " + tmp, err};
  }
  if (::fsync(f.get()) != 0) {
    const int err = errno;
    return {std::string(options.steps.flush) + " " + tmp, err};
  }
  // A file system that writes back late (NFS) may report its failure here.
  if (::close(f.release()) != 0) {
    const int err = errno;
    return {"close " + tmp, err};
  }
  return {};
}

// Puts `text` in place of `target` through <target>.tmp.
Failed Replace(const std::string& target, std::string_view text, const ReplaceOptions& options) {
  const std::string tmp = target + ".tmp";
  Failed failed = WriteTemporary(tmp, text, options);
  if (failed.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) failed = {"rename", errno};
  if (!failed.ok()) (void)::unlink(tmp.c_str());
  return failed;
}

}  // namespace

int SyncDir(const std::string& dir) {
  bool opened = false;
  return SyncDirectory(dir, opened);
}

Error ReplaceFile(std::string_view what, const std::string& dir, const std::string& path,
                  std::string_view text, const ReplaceOptions& options) {
  const auto fail = [&](std::string_view step, int err) {
    return Error(Concat({what, " ", path, ": ", step, ": ", ErrnoText(err)}));
  };
  // A symbolic link stays: the file it leads to is replaced, in its own
  // directory; emptied rather than removed, so the link keeps a target.
  const std::string target = ReplacementTarget(path);
  const bool linked = target != path;
  const std::string target_dir = linked ? target.substr(0, target.rfind('/') + 1) : dir;
  if (text.empty() && options.remove_when_empty && !linked) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("remove", errno);
  } else if (const Failed failed = Replace(target, text, options); !failed.ok()) {
    return fail(failed.step, failed.err);
  }
  bool opened = false;
  if (const int err = SyncDirectory(target_dir, opened); err != 0) {
    return fail(opened ? options.steps.flush_dir : options.steps.open_dir, err);
  }
  return {};
}

}  // namespace base
