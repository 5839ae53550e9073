#include "app/settings_access.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/error.h"

namespace app {
namespace {

std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);  // NOLINT(concurrency-mt-unsafe): start-up, one thread
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* gr = ::getgrgid(gid);  // NOLINT(concurrency-mt-unsafe): start-up, one thread
  return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// "file mode 0640, owner root:easync", or the same of the directory holding
// `path` when the file cannot be looked at.
std::string ModeAndOwner(const std::string& path) {
  struct stat st {};
  std::string what = "file";
  if (::stat(path.c_str(), &st) != 0) {
    const std::string dir = path.substr(0, path.rfind('/'));
    if (::stat(dir.c_str(), &st) != 0) return "its mode and owner cannot be read either";
    what = "directory " + dir;
  }
  return fmt::format("{} mode {:04o}, owner {}:{}", what, st.st_mode & 07777U, UserName(st.st_uid),
                     GroupName(st.st_gid));
}

}  // namespace

std::vector<UnreadableFile> UnreadableSettings(const std::string& program_dir) {
  std::vector<UnreadableFile> out;
  for (const std::string_view name : std::array<std::string_view, 2>{"app.ini", "conf.toml"}) {
    const std::string path = program_dir + "conf/" + std::string(name);
    // Without waiting on a FIFO: start-up then refuses it with its own reason.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      (void)::close(fd);
      continue;
    }
    const int err = errno;
    if (err != EACCES && err != EPERM) continue;
    out.push_back({path, fmt::format("user {} may not read it: {} ({})", UserName(::geteuid()),
                                     base::ErrnoText(err), ModeAndOwner(path))});
  }
  return out;
}

std::string UnwritableDirectory(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return fmt::format("{} cannot be looked at: {}", dir, base::ErrnoText(errno));
  }
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a directory", dir);
  if (::access(dir.c_str(), W_OK | X_OK) == 0) return "";
  return fmt::format("user {} may not make files in {} (directory mode {:04o}, owner {}:{})",
                     UserName(::geteuid()), dir, st.st_mode & 07777U, UserName(st.st_uid),
                     GroupName(st.st_gid));
}

}  // namespace app
