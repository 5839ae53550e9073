#pragma once

// Runs a built program as a user would and collects what it printed.

#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `path` with `args` (argument 0 is `path` unless `argv0` is given), in
// working directory `cwd` (unchanged when empty), with standard input closed,
// and waits for it. Extra environment entries "NAME=value" are added to the
// test's own environment.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& cwd = "", const std::vector<std::string>& env = {},
                      const std::string& argv0 = "");

// A fresh directory below $TMPDIR (or /tmp), removed with its content when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends in "/"

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Copies the built program `name` (from the build directory) into `dir`,
// keeping its execute bits, and returns the copy's path.
std::string StageProgram(const std::string& name, const std::string& dir);

}  // namespace testsupport
