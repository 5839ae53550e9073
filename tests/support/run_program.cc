/*
 * Runs a program with its output captured, in the foreground or in the background, and adds small
 * helpers for files, temporary directories and polling. Both ways of running start in Spawn, which
 * returns a pid and the read ends of two pipes; Drain reads these to their end, and then Reap
 * collects the status. RunProgram does this on the calling thread, while StartedProgram gives
 * Drain a thread of its own. That thread writes run_, so Wait joins it before it reads the result.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// Reads both pipes until both are closed, so neither side can fill and block.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents too, even with no data left; read then returns 0 and the pipe
      // counts as finished.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so the other pipe can still be watched
        // alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

namespace {

// The spawned program with the read ends of its output pipes.
struct Spawned {
  // Stays 0 when the start failed, and both descriptors then stay -1.
  pid_t pid = 0;
  int out_fd = -1;
  int err_fd = -1;
  std::string error;  // why it did not start
};

Spawned Spawn(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
              const std::vector<std::string>& env, const std::string& argv0) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe ends themselves out of the new program; the copies that dup2 makes as
  // 1 and 2 lack the flag and survive the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> argv_s;
  argv_s.push_back(argv0.empty() ? path : argv0);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  // The pointers lead into argv_s, so it must be complete by now: a later push_back could move its
  // strings.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  // An extra entry replaces the test's own of the same name (a program reads
  // the first one).
  const auto named_in_extra = [&](std::string_view entry) {
    // With the extra entry "LANG=C", an inherited "LANG=de" has the same name, "LANG", and is left
    // out.
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(env.begin(), env.end(), [&](const std::string& extra) {
      return extra.substr(0, extra.find('=')) == name;
    });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!named_in_extra(*e)) env_s.emplace_back(*e);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<char*> envp;
  envp.reserve(env_s.size() + 1);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  Spawned s;
  const int rc = posix_spawn(&s.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or Drain would never see end of file after the program
  // ends.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns the error number itself, so strerror gets rc and not errno.
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    s.pid = 0;
    s.error = "spawn failed: " + std::string(strerror(rc));
    return s;
  }
  s.out_fd = out_pipe[0];
  s.err_fd = err_pipe[0];
  return s;
}

// The exit status as a shell shows it.
int Reap(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  // A program ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env,
                      const std::string& argv0) {
  Spawned s = Spawn(path, args, cwd, env, argv0);
  ProgramRun run;
  if (s.pid == 0) {
    run.err = s.error;
    return run;
  }
  // Reading comes before reaping: a program blocked on a full pipe would never exit, and waiting
  // for it first would hang.
  Drain(s.out_fd, s.err_fd, run.out, run.err);
  run.status = Reap(s.pid);
  return run;
}

StartedProgram::StartedProgram(const std::string& path, const std::vector<std::string>& args,
                               const std::string& cwd, const std::vector<std::string>& env) {
  Spawned s = Spawn(path, args, cwd, env, "");
  if (s.pid == 0) {
    run_.err = s.error;
    return;
  }
  // These fields are set before the thread starts because its Drain call reads them.
  pid_ = s.pid;
  out_fd_ = s.out_fd;
  err_fd_ = s.err_fd;
  reader_ = std::thread([this] { Drain(out_fd_, err_fd_, run_.out, run_.err); });
}

StartedProgram::~StartedProgram() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (waited_ || pid_ == 0) return;
  (void)kill(pid_, SIGKILL);
  (void)Wait();
}

bool StartedProgram::Signal(int signal) const {
  // A program that has ended but was not yet waited for still holds its pid, so the result can be
  // true for it.
  return pid_ != 0 && !waited_ && kill(pid_, signal) == 0;
}

ProgramRun StartedProgram::Wait() {
  // Further calls return the stored result, since a pid can be reaped only once.
  if (waited_ || pid_ == 0) return run_;
  if (reader_.joinable()) reader_.join();  // both pipes closed: the program has ended
  run_.status = Reap(pid_);
  waited_ = true;
  return run_;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/easync-test.XXXXXX";
  // mkdtemp replaces the X's inside tmpl, which afterwards holds the name of the directory it
  // made.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec, which is ignored here, instead of
  // throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but the final line feed adds none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string DemoFile(const std::string& name) {
  return ReadFile(std::string(EASYNC_SOURCE_DIR) + "/demo/" + name);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so even a limit of zero tests it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFilesIn(const std::string& dir) {
  std::string text;
  // directory_iterator has no specified order, so callers must not rely on which file comes first.
  for (const auto& e : std::filesystem::directory_iterator(dir)) text += ReadFile(e.path());
  return text;
}

std::string StageProgram(const std::string& name, const std::string& dir) {
  // The name is appended directly, so `dir` must end in "/".
  std::string target = dir + name;
  std::filesystem::copy_file(std::string(EASYNC_BUILD_DIR) + "/" + name, target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace testsupport
