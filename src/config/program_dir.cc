/*
 * Finds the directory of the running executable from argument 0, using only lexical path rules and
 * stat. SetArgs must have stored the argument vector before GetCurrentPath runs. LookPath then
 * turns argument 0 into a file path, a relative result is put below the working directory, and
 * CleanPath normalises it before the last element is cut off. A failure in either lookup is
 * returned as it came.
 */
#include "config/program_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "config/settings.h"

namespace config {

namespace {

// The argument vector recorded by SetArgs; written once by main before any
// other thread starts, read afterwards.
std::vector<std::string>& Args() {
  // Never deleted, so the vector stays usable while other static objects are destroyed at exit.
  static auto* const args = new std::vector<std::string>;
  return *args;
}

// 0 when `path` is an executable regular file, else the errno-style reason.
int CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  // One of the three execute bits is enough; whether it applies to this process's user is not
  // checked.
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  // An empty directory must not become a leading "/", which would turn a relative name into one at
  // the root.
  if (dir.empty()) return CleanPath(name);
  return CleanPath(std::string(dir) + "/" + std::string(name));
}

base::Result<std::string> WorkingDirectory() {
  std::vector<char> buf(4096);
  // ERANGE means the buffer is too small, so it doubles from 4096 until the path fits; another
  // error ends the loop.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return base::Error(std::string("getwd: ") + base::ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // The last part ends at size(), which sets pos to size() + 1 and stops the loop. "/a/./b/../c"
  // leaves the parts a and c, giving "/a/c".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be cancelled by the next one: "a/../../b" gives "../b", and "../.."
      // stays whole.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // ".." at the root stays there; a relative path keeps it
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

base::Result<std::string> LookPath(const std::string& name, std::string_view path_env) {
  if (name.find('/') != std::string::npos) {
    if (const int e = CheckExecutable(name); e != 0) {
      return base::Error("exec: \"" + name + "\": stat " + name + ": " + base::ErrnoText(e));
    }
    return name;
  }
  std::size_t pos = 0;
  // Without the empty check, an empty list would count as one empty entry and search the working
  // directory.
  while (!path_env.empty() && pos <= path_env.size()) {
    std::size_t end = path_env.find(':', pos);
    if (end == std::string_view::npos) end = path_env.size();
    const std::string candidate = JoinPath(path_env.substr(pos, end - pos), name);
    pos = end + 1;
    // The reason for a rejected candidate is dropped and the search goes on, so the first match in
    // list order wins.
    if (CheckExecutable(candidate) == 0) return candidate;
  }
  return base::Error("exec: \"" + name + "\": executable file not found in $PATH");
}

void SetArgs(int argc, const char* const* argv) {
  Args().clear();
  for (int i = 0; i < argc; ++i) Args().emplace_back(argv[i] == nullptr ? "" : argv[i]);
}

base::Result<std::string> GetCurrentPath() {
  if (Args().empty()) return base::Error("no program name in the argument vector");
  const char* path_env = std::getenv("PATH");
  base::Result<std::string> file = LookPath(Args()[0], path_env == nullptr ? "" : path_env);
  if (!file.ok()) return file.error();
  std::string abs = *file;
  if (abs.empty() || abs.front() != '/') {
    base::Result<std::string> cwd = WorkingDirectory();
    if (!cwd.ok()) return cwd.error();
    abs = *cwd + "/" + abs;
  }
  abs = CleanPath(abs);
  // Keeps the last slash: "/opt/x/tool" gives "/opt/x/" and "/tool" gives "/".
  return abs.substr(0, abs.rfind('/') + 1);
}

}  // namespace config
