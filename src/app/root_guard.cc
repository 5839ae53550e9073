#include "app/root_guard.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>

namespace app {

std::string RootRefusal(std::string_view program, const std::string& program_dir,
                        const std::string& runtime_dir, unsigned euid) {
  if (euid != 0) return "";
  struct stat st {};
  if (::stat(runtime_dir.c_str(), &st) != 0 || st.st_uid == 0) return "";
  const passwd* pw = ::getpwuid(st.st_uid);  // NOLINT(concurrency-mt-unsafe): start-up, one thread
  const std::string owner = pw != nullptr ? pw->pw_name : std::to_string(st.st_uid);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(runtime_dir, ec);
  return fmt::format(
      "{0}: refusing to run as root: the runtime directory {1} belongs to {2}, and files made "
      "now would belong to root and keep the service from writing them. Run /usr/bin/{0}, "
      "which runs as {2}, or run it as that user: runuser -u {2} -- {3}{0}",
      program, ec ? runtime_dir : real.string(), owner, program_dir);
}

}  // namespace app
