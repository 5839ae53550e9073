#include "app/signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace app {
namespace {

// A child process that installs the handlers and reports on a pipe: 'r' when
// ready, then, once a stop was asked, the number of the first signal. After
// that it waits for more signals, or ends by the first one when `end_by_it`.
class Child {
 public:
  explicit Child(bool end_by_it = false) {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) Run(fds[1], end_by_it);
    ::close(fds[1]);
    from_child_ = fds[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    ::close(from_child_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      (void)Wait();
    }
  }

  // The next byte from the child; -1 at end of file.
  int Read() {
    unsigned char b = 0;
    return ::read(from_child_, &b, 1) == 1 ? b : -1;
  }
  void Send(int sig) { ASSERT_EQ(::kill(pid_, sig), 0); }
  int Wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }

 private:
  [[noreturn]] static void Run(int to_parent, bool end_by_it) {
    InstallStopHandlers();
    const unsigned char ready = 'r';
    // A byte that cannot be written is missed by the parent's read.
    if (::write(to_parent, &ready, 1) != 1) ::_exit(4);
    while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto sig = static_cast<unsigned char>(StopSignal());
    if (::write(to_parent, &sig, 1) != 1) ::_exit(4);
    if (end_by_it) EndBySignal(StopSignal());
    for (;;) ::pause();
  }

  pid_t pid_ = -1;
  int from_child_ = -1;
  bool reaped_ = false;
};

// The first signal only sets the flag (the process goes on and reports it);
// the second ends the process at once, killed by that second signal.
TEST(StopSignals, FirstAsksSecondEnds) {
  struct Case {
    int first, second;
  } cases[] = {
      {SIGTERM, SIGTERM}, {SIGINT, SIGINT},
      {SIGHUP, SIGHUP},   {SIGTERM, SIGINT},  // any of the three counts as the second
      {SIGINT, SIGHUP},   {SIGHUP, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    Child child;
    ASSERT_EQ(child.Read(), 'r');
    child.Send(c.first);
    EXPECT_EQ(child.Read(), c.first);  // still running, and it knows which
    child.Send(c.second);
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.second);
  }
}

TEST(StopSignals, EndBySignalGivesTheSignalsStatus) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Child child(/*end_by_it=*/true);
    ASSERT_EQ(child.Read(), 'r');
    child.Send(sig);
    EXPECT_EQ(child.Read(), sig);
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

// A run started with SIGHUP ignored (nohup) keeps ignoring it; the others
// still stop it.
TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
  struct sigaction ign {};
  struct sigaction old {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ign, &old), 0);  // inherited by the child
  Child child;
  ASSERT_EQ(::sigaction(SIGHUP, &old, nullptr), 0);
  ASSERT_EQ(child.Read(), 'r');
  child.Send(SIGHUP);
  child.Send(SIGTERM);
  EXPECT_EQ(child.Read(), SIGTERM);
}

TEST(StopSignals, NothingAskedWithoutASignal) {
  EXPECT_FALSE(StopRequested());
  EXPECT_EQ(StopSignal(), 0);
}

}  // namespace
}  // namespace app
