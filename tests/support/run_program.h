#pragma once

// Runs a built program as a user would and collects what it printed.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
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
// test's own environment, replacing its entries of the same names.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& cwd = "", const std::vector<std::string>& env = {},
                      const std::string& argv0 = "");

// A program started in the background, for tests that signal it or run
// another beside it. Its standard output and standard error are read by a
// thread of this object while it runs, so it never blocks on a full pipe.
class StartedProgram {
 public:
  // Starts `path` as RunProgram does; pid() is 0 when it could not start
  // (Wait then tells why in `err`).
  StartedProgram(const std::string& path, const std::vector<std::string>& args,
                 const std::string& cwd = "", const std::vector<std::string>& env = {});
  // Kills the program (SIGKILL) when Wait was not called, then waits for it.
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  int pid() const { return pid_; }
  // Sends `signal` to the program (by its pid); false when it is gone.
  bool Signal(int signal) const;
  // Waits for the program to end and returns what it printed and its status.
  ProgramRun Wait();

 private:
  int pid_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  ProgramRun run_;
  std::thread reader_;
  bool waited_ = false;
};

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
// The lines of `text`, without their line feeds.
std::vector<std::string> Lines(const std::string& text);
// A file of the demo data (demo/<name> of the source tree).
std::string DemoFile(const std::string& name);
// Polls `done` every 10 ms for at most `limit`; whether it came true.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
// Every file of directory `dir` (the daily log files of a runtime directory),
// one after the other.
std::string ReadFilesIn(const std::string& dir);

// Copies the built program `name` (from the build directory) into `dir`,
// keeping its execute bits, and returns the copy's path.
std::string StageProgram(const std::string& name, const std::string& dir);

}  // namespace testsupport
