#include "app/settings_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace app {
namespace {

using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;

// UnreadableSettings(dir) as a user without any right on the files: when the
// test runs as root (which may read everything), in a child process that
// dropped to nobody; the findings come back as "path\treason\n" lines.
std::string FindingsAsOtherUser(const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::close(fds[0]);
    if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(2);
    }
    std::string text;
    for (const UnreadableFile& f : UnreadableSettings(dir)) text += f.path + "\t" + f.reason + "\n";
    const bool written =
        ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 3);
  }
  (void)::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  (void)::close(fds[0]);
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

class SettingsAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/easync-access-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    ASSERT_EQ(::chmod(tmpl, 0755), 0);  // the other user may look into it
    std::filesystem::create_directory(dir_ + "conf");
    std::ofstream(dir_ + "conf/app.ini") << "[app]\n";
    std::ofstream(dir_ + "conf/conf.toml") << "[db]\n";
  }
  void TearDown() override {
    (void)::chmod((dir_ + "conf").c_str(), 0755);  // a closed directory cannot be emptied
    std::filesystem::remove_all(dir_);
  }
  void Mode(const std::string& rel, mode_t mode) {
    ASSERT_EQ(::chmod((dir_ + rel).c_str(), mode), 0) << rel;
  }

  std::string dir_;
};

TEST_F(SettingsAccessTest, NamesFilesTheUserMayNotReadWithModeAndOwner) {
  Mode("conf", 0755);
  // The fault: the settings unreadable for their mode (0200: for the owner
  // too, so that the case holds also when the test does not run as root).
  Mode("conf/app.ini", 0200);
  Mode("conf/conf.toml", 0644);  // readable: not listed
  const std::string got = FindingsAsOtherUser(dir_);
  EXPECT_THAT(got, HasSubstr(dir_ + "conf/app.ini\t"));
  EXPECT_THAT(got, HasSubstr("may not read it: Permission denied (file mode 0200, owner "));
  EXPECT_THAT(got, ::testing::Not(HasSubstr("conf.toml")));
}

TEST_F(SettingsAccessTest, NamesTheDirectoryWhenTheFilesCannotBeLookedAt) {
  Mode("conf/app.ini", 0644);
  Mode("conf/conf.toml", 0644);
  Mode("conf", 0);  // the fault: the directory closed (as /etc/easync 0750 to a non-member)
  const std::string got = FindingsAsOtherUser(dir_);
  EXPECT_THAT(got, HasSubstr(dir_ + "conf/app.ini\t"));
  EXPECT_THAT(got, HasSubstr(dir_ + "conf/conf.toml\t"));
  EXPECT_THAT(got, HasSubstr("(directory " + dir_ + "conf mode 0000, owner "));
}

TEST_F(SettingsAccessTest, ListsNothingWhenReadableOrMissing) {
  Mode("conf", 0755);
  Mode("conf/app.ini", 0644);
  std::filesystem::remove(dir_ + "conf/conf.toml");  // missing: start-up reports it
  EXPECT_EQ(FindingsAsOtherUser(dir_), "");
}

}  // namespace
}  // namespace app
