#include "logging/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/text.h"
#include "config/settings.h"
#include "logging/file.h"

namespace logging {
namespace {

namespace fs = std::filesystem;
using testing::MatchesRegex;

constexpr std::string_view kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Today(std::string_view fmt) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, std::string(fmt).c_str(), &t));
}

// A program directory with the log settings of the sample configuration.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/easync-log-XXXXXX";
    dir_ = std::string(::mkdtemp(pattern)) + "/";
    app_.RuntimeRootPath = "runtime/";
    app_.LogSavePath = "logs/";
    app_.LogSaveName = "log";
    app_.LogFileExt = "log";
    app_.TimeFormat = "20060102";
  }
  void TearDown() override {
    Stop();
    fs::remove_all(dir_);
  }
  std::string dir_;
  config::App app_;
};

TEST_F(LogFileTest, LineLayoutAndPrefix) {
  ASSERT_TRUE(Start(app_, dir_, std::chrono::hours(1)).ok());
  const std::string want_path = dir_ + "runtime/logs/log" + Today("%Y%m%d") + ".log";
  EXPECT_EQ(CurrentFilePath(), want_path);
  const int info_line = __LINE__ + 1;
  Info({"EASBillSync err", base::Error("timeout")});
  const int error_line = __LINE__ + 1;
  Error({"code", 42, -7L, base::Error(), nullptr, std::string("x y")});
  Info({});
  Error({base::Error("outer").Wrap("ctx")}, std::source_location());  // location unknown
  const std::string s(kStamp);
  EXPECT_THAT(ReadAll(want_path),
              MatchesRegex("\\[INFO]\\[log_file_test.cc:" + std::to_string(info_line) + "]" + s +
                           "\\[EASBillSync err timeout]\n"
                           "\\[ERROR]\\[log_file_test.cc:" +
                           std::to_string(error_line) + "]" + s +
                           "\\[code 42 -7 <nil> <nil> x y]\n"
                           "\\[INFO]\\[log_file_test.cc:[0-9]+]" +
                           s +
                           "\\[]\n"
                           "\\[ERROR]" +
                           s + "\\[ctx: outer]\n"));
  struct stat st {};
  ASSERT_EQ(::stat(want_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~0022u);  // 0644 under the usual umask
}

TEST_F(LogFileTest, SecondStartAppendsAndPathsJoinPlainly) {
  ASSERT_TRUE(Start(app_, dir_, std::chrono::hours(1)).ok());
  Info({"first"});
  Stop();
  Info({"nowhere"});  // after Stop the line goes nowhere
  ASSERT_TRUE(Start(app_, dir_, std::chrono::hours(1)).ok());
  Info({"second"});
  const std::string text = ReadAll(CurrentFilePath());
  EXPECT_NE(text.find("[first]\n"), std::string::npos);
  EXPECT_NE(text.find("[second]\n"), std::string::npos);
  EXPECT_EQ(text.find("nowhere"), std::string::npos);
  Stop();
  // Without a trailing "/" the setting runs into the file name.
  app_.LogSavePath = "logs";
  ASSERT_TRUE(Start(app_, dir_, std::chrono::hours(1)).ok());
  EXPECT_EQ(CurrentFilePath(), dir_ + "runtime/logslog" + Today("%Y%m%d") + ".log");
}

TEST_F(LogFileTest, RotationWhileThreadsWrite) {
  app_.TimeFormat = "20060102150405";  // a new file every second
  const int fds_before = static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
  ASSERT_TRUE(Start(app_, dir_, std::chrono::milliseconds(1)).ok());
  constexpr int kThreads = 4;
  std::atomic<bool> go{true};
  std::vector<int> written(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  int lines[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Info and Error from different lines, so each line's prefix says who wrote it.
      for (int i = 0; go.load() || i < 200; ++i, ++written[t]) {
        if (t % 2 == 0) {
          lines[t] = __LINE__ + 1;
          Info({"t" + std::to_string(t), i});
        } else {
          lines[t] = __LINE__ + 1;
          Error({"t" + std::to_string(t), i});
        }
      }
    });
  }
  while (RotationCount() < 50) std::this_thread::yield();
  go = false;
  for (auto& th : threads) th.join();
  Stop();
  // Every line is in some file, exactly once, with its writer's prefix.
  std::map<int, std::vector<int>> seen;
  for (const auto& entry : fs::directory_iterator(dir_ + "runtime/logs/")) {
    std::istringstream in(ReadAll(entry.path()));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      static const std::regex kLine(
          R"(\[(INFO|ERROR)\]\[log_file_test\.cc:(\d+)\]\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[t(\d) (\d+)\])");
      ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
      const int t = std::stoi(m[3]);
      EXPECT_EQ(m[1], t % 2 == 0 ? "INFO" : "ERROR") << line;
      EXPECT_EQ(std::stoi(m[2]), lines[t]) << line;
      seen[t].push_back(std::stoi(m[4]));
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    std::sort(seen[t].begin(), seen[t].end());
    ASSERT_EQ(static_cast<int>(seen[t].size()), written[t]) << "thread " << t;
    for (int i = 0; i < written[t]; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  // Every replaced file was closed.
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}),
            fds_before);
}

// The log file is /dev/full, where every write fails with ENOSPC (a real
// failing write). The first failure of a file is reported once on standard
// error with the reason and nothing more is said about that file; the run
// goes on. The next file (a new Start, as after a rotation) reports afresh.
TEST_F(LogFileTest, AFailingWriteIsReportedOncePerFile) {
  const std::string logs = dir_ + "runtime/logs/";
  const std::string path = logs + "log" + Today("%Y%m%d") + ".log";
  fs::create_directories(logs);
  fs::create_symlink("/dev/full", path);
  const std::string report = std::string(kStamp) + "log file " + path +
                             ": write failed: No space left on device; later lines of this "
                             "file may be lost too\n";
  for (int file = 0; file < 2; ++file) {
    base::Sink out;
    ASSERT_TRUE(Start(app_, dir_, std::chrono::hours(1), &out).ok());
    for (int i = 0; i < 3; ++i) Info({"record", i});
    Error({"EASBillSync err", base::Error("timeout")});
    EXPECT_THAT(out.Text(base::Sink::kErr), MatchesRegex(report)) << "file " << file;
  }
}

TEST_F(LogFileTest, MustOpenFailures) {
  std::ofstream(dir_ + "plain") << "x";
  struct Case {
    std::string name, path, error;
  } cases[] = {
      // The directory path runs through a regular file: the open names the reason.
      {"f.log", dir_ + "plain/sub/",
       "Fail to OpenFile :open " + dir_ + "plain/sub/f.log: Not a directory"},
      // The directory is itself the file name's place: opening a directory fails.
      {"", dir_, "Fail to OpenFile :open " + dir_ + ": Is a directory"},
  };
  for (const Case& c : cases) {
    base::Result<int> fd = file::MustOpen(c.name, c.path);
    ASSERT_FALSE(fd.ok()) << c.path;
    EXPECT_EQ(fd.error().text(), c.error);
  }
  EXPECT_TRUE(file::CheckNotExist(dir_ + "missing"));
  EXPECT_FALSE(file::CheckNotExist(dir_ + "plain"));
  EXPECT_FALSE(file::CheckNotExist(dir_ + "plain/sub"));  // "not a directory" is no absence
  ASSERT_TRUE(file::MkDir(dir_ + "a//b/c/").ok());
  EXPECT_TRUE(fs::is_directory(dir_ + "a/b/c"));
  EXPECT_EQ(file::MkDir(dir_ + "plain/x").text(), "mkdir " + dir_ + "plain: Not a directory");
}

TEST_F(LogFileTest, MustOpenReportsARefusedDirectory) {
  // Run as an unprivileged user in a child: the status request is refused.
  ::chmod(dir_.c_str(), 0700);
  const std::string path = dir_ + "logs/";
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setuid(65534) != 0) _exit(9);
        base::Result<int> fd = file::MustOpen("x.log", path);
        const std::string text = fd.ok() ? "opened" : fd.error().text();
        const auto n = static_cast<ssize_t>(text.size());
        if (::write(STDERR_FILENO, text.data(), text.size()) != n) _exit(4);
        _exit(3);
      },
      testing::ExitedWithCode(3), "^file.CheckPermission Permission denied src: " + path + "$");
}

TEST(LogFileDeathTest, SetupFailureIsReturned) {
  char pattern[] = "/tmp/easync-log-XXXXXX";
  const std::string dir = std::string(::mkdtemp(pattern)) + "/";
  std::ofstream(dir + "runtime") << "a file where the directory should be";
  config::App app;
  app.RuntimeRootPath = "runtime/";
  app.LogSavePath = "logs/";
  // In a child process, which may change its working directory: with the
  // program directory unknown the paths are relative.
  EXPECT_EXIT(
      {
        std::filesystem::current_path(dir);
        base::Sink out(STDOUT_FILENO, STDERR_FILENO);
        const base::Error err = logging::Setup(app, "", out);
        (void)base::WriteAll(STDERR_FILENO, err.text() + "\n");
        _exit(err.ok() ? 0 : 1);
      },
      testing::ExitedWithCode(1),
      MatchesRegex("Fail to OpenFile :open runtime/logs/.*: Not a directory\n"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace logging
