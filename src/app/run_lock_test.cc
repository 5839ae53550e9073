#include "app/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class RunLockTest : public testing::Test {
 protected:
  // The runtime directory is a directory of its own below the test's: the
  // lock holds the directory above it too.
  void SetUp() override {
    char pattern[] = "/tmp/easync-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/runtime/";
    fs::create_directory(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string HeldText() const { return "another run holds the lock file " + dir_ + "easync.lock"; }

  std::string root_;
  std::string dir_;
};

// flock belongs to the open file description: two objects in one process
// open the file separately and exclude each other as two runs would.
TEST_F(RunLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
  RunLock a(dir_);
  RunLock b(dir_.substr(0, dir_.size() - 1));  // without the trailing "/": same file
  EXPECT_EQ(a.path(), b.path());
  ASSERT_TRUE(a.TryAcquire().ok());
  EXPECT_TRUE(a.TryAcquire().ok());  // already held by this object
  EXPECT_EQ(b.TryAcquire().text(), HeldText());
  EXPECT_FALSE(b.held());
  a.Release();
  EXPECT_TRUE(b.TryAcquire().ok());
  EXPECT_EQ(a.TryAcquire().text(), HeldText());
  EXPECT_TRUE(fs::exists(dir_ + "easync.lock"));
}

TEST_F(RunLockTest, AcquireWaitsABoundedTime) {
  RunLock a(dir_);
  RunLock b(dir_);
  ASSERT_TRUE(a.TryAcquire().ok());
  const auto start = std::chrono::steady_clock::now();
  const base::Error err = b.Acquire(milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.text().rfind(HeldText() + " (waited ", 0), 0u) << err.text();
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_LT(waited, milliseconds(3000));

  // Released while b waits: b gets it long before its limit.
  std::thread releaser([&a] {
    std::this_thread::sleep_for(milliseconds(200));
    a.Release();
  });
  const base::Error later = b.Acquire(std::chrono::seconds(30));
  releaser.join();
  EXPECT_TRUE(later.ok()) << later.text();
  EXPECT_TRUE(b.held());
}

// A stop signal ends the wait long before its limit, and is not taken for
// another run holding the lock.
TEST_F(RunLockTest, AStopEndsTheWait) {
  RunLock a(dir_);
  RunLock b(dir_);
  ASSERT_TRUE(a.TryAcquire().ok());
  EXPECT_FALSE(b.TryAcquire().ok());
  EXPECT_TRUE(b.busy());
  int polls = 0;
  const auto start = std::chrono::steady_clock::now();
  const base::Error err = b.Acquire(std::chrono::seconds(30), [&polls] { return ++polls == 3; });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(err.text(), "stopped while waiting for the lock file " + dir_ + "easync.lock");
  EXPECT_EQ(polls, 3);
  EXPECT_FALSE(b.busy());
  EXPECT_FALSE(b.held());
}

TEST_F(RunLockTest, AMissingDirectoryIsAnError) {
  RunLock lock(dir_ + "missing/");
  EXPECT_EQ(lock.TryAcquire().text(), "open " + dir_ + "missing/: No such file or directory");
  EXPECT_FALSE(lock.busy());
  EXPECT_EQ(lock.Acquire(milliseconds(10000)).text(),  // not waited for: it never comes
            "open " + dir_ + "missing/: No such file or directory");
}

// The lock holds even when its file is deleted or replaced during a run: the
// directory itself is locked too.
TEST_F(RunLockTest, ADeletedOrReplacedLockFileStillKeepsASecondRunOut) {
  RunLock first(dir_);
  ASSERT_TRUE(first.TryAcquire().ok());
  ASSERT_EQ(::unlink(first.path().c_str()), 0);
  RunLock second(dir_);
  EXPECT_EQ(second.TryAcquire().text(), "another run holds the lock file " + first.path());
  EXPECT_TRUE(second.busy());
  first.Release();
  EXPECT_TRUE(second.TryAcquire().ok());
}

// Something other than a regular file in its place is refused at once.
TEST_F(RunLockTest, ALockFileThatIsNotARegularFileIsRefused) {
  RunLock lock(dir_);
  ASSERT_EQ(::mkfifo(lock.path().c_str(), 0600), 0);
  EXPECT_EQ(lock.TryAcquire().text(), lock.path() + " is not a regular file (a FIFO)");
  EXPECT_FALSE(lock.busy());
}

// A child process holds the lock; when it is killed the lock goes with it.
TEST_F(RunLockTest, ALockHeldByAKilledProcessIsFree) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunLock held(dir_);
    const char ok = held.TryAcquire().ok() ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(4);  // the parent's read fails
    for (;;) ::pause();                              // until killed
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');

  RunLock mine(dir_);
  EXPECT_EQ(mine.TryAcquire().text(), HeldText());
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(mine.TryAcquire().ok());
}

// A program the run starts does not inherit the lock: after the run lets it
// go, the lock is free although that program still lives.
TEST_F(RunLockTest, ProgramsStartedByTheRunDoNotKeepIt) {
  RunLock run(dir_);
  ASSERT_TRUE(run.TryAcquire().ok());
  // The exec closes the child's end of this close-on-exec pipe: end of file
  // on the parent's end says the child runs the new program.
  int exec_done[2];
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_done[1]);
  char byte = 0;
  EXPECT_EQ(::read(exec_done[0], &byte, 1), 0);
  ::close(exec_done[0]);
  run.Release();
  RunLock next(dir_);
  EXPECT_TRUE(next.TryAcquire().ok());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
// The runtime directory removed, or renamed and made anew, while a run holds
// the lock: a second run still finds the lock held, on the directory above.
TEST_F(RunLockTest, ARemovedOrReplacedRuntimeDirectoryStillKeepsASecondRunOut) {
  struct Case {
    const char* name;
    bool keep_old;  // renamed away (true) or removed (false)
  } cases[] = {{"renamed and made anew", true}, {"removed and made anew", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLock first(dir_);
    ASSERT_TRUE(first.TryAcquire().ok());
    if (c.keep_old) {
      fs::rename(dir_, root_ + "/runtime.old");
    } else {
      fs::remove_all(dir_);
    }
    fs::create_directory(dir_);
    RunLock second(dir_);
    EXPECT_FALSE(second.TryAcquire().ok());
    EXPECT_TRUE(second.busy());
    first.Release();
    EXPECT_TRUE(second.TryAcquire().ok());
    second.Release();
    fs::remove_all(root_ + "/runtime.old");
  }
}

}  // namespace app
