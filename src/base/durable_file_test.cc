#include "base/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

constexpr ReplaceOptions kKeepEmpty{.mode = 0644, .remove_when_empty = false, .steps = {}};
constexpr ReplaceOptions kOtherWords{
    .mode = 0600,
    .remove_when_empty = true,
    .steps = {.create = "create",
              .flush = "flush",
              .open_dir = "open dir",
              .flush_dir = "sync dir"},
};

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/easync-durable-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The names in `dir`, sorted.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string dir_;
};

TEST_F(DurableFileTest, ReplacesCreatesAndRemoves) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file's text before; nothing: no file
    std::string text;
    ReplaceOptions options;
    std::optional<std::string> after;  // the file's text after; nothing: no file
  } cases[] = {
      // A new file is created with the text.
      {"created", std::nullopt, "one\n", {}, "one\n"},
      // An old file is replaced whole, a longer text by a shorter one too.
      {"replaced", "a longer old text\n", "new\n", {}, "new\n"},
      // An empty text removes the file (the outcome files hold nothing more).
      {"removed", "old\n", "", {}, std::nullopt},
      // Removing a file that is not there is no failure.
      {"removed, missing", std::nullopt, "", {}, std::nullopt},
      // Without removal an empty text is written (the metrics file).
      {"kept empty", "old\n", "", kKeepEmpty, ""},
      // The mode is the one asked for, here for a file others read.
      {"readable by others", "old\n", "new\n", kKeepEmpty, "new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "file";
    std::filesystem::remove(path);
    if (c.before) {
      std::ofstream(path) << *c.before;
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    const mode_t saved = ::umask(0027);  // the service's umask must not narrow the mode
    const Error err = ReplaceFile("journal", dir_, path, c.text, c.options);
    ::umask(saved);
    ASSERT_TRUE(err.ok()) << err.text();
    if (c.after) {
      EXPECT_EQ(Read(path), *c.after);
      EXPECT_EQ(Mode(path), c.options.mode);
      EXPECT_EQ(Names(dir_), std::vector<std::string>{"file"});  // no temporary file left
    } else {
      EXPECT_TRUE(Names(dir_).empty());
    }
  }
}

// A file that is a symbolic link stays one: the file it leads to is replaced
// in its own directory, and emptied rather than removed.
TEST_F(DurableFileTest, ASymbolicLinkStaysALink) {
  std::filesystem::create_directory(dir_ + "elsewhere");
  const std::string target = dir_ + "elsewhere/file";
  const std::string path = dir_ + "file";
  std::ofstream(target) << "old\n";
  std::filesystem::create_symlink(target, path);

  ASSERT_TRUE(ReplaceFile("journal", dir_, path, "new\n").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(Read(target), "new\n");
  EXPECT_EQ(Names(dir_ + "elsewhere"), std::vector<std::string>{"file"});

  ASSERT_TRUE(ReplaceFile("journal", dir_, path, "").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(Read(target), "");
}

// Whatever stands at the temporary name is replaced, never followed or
// waited on: a FIFO there would block an open for writing.
TEST_F(DurableFileTest, AnythingAtTheTemporaryNameIsReplaced) {
  const std::string path = dir_ + "file";
  std::ofstream(dir_ + "planted") << "planted\n";
  struct Case {
    const char* name;
    void (*plant)(const std::string& tmp, const std::string& dir);
  } cases[] = {
      // A stale temporary file of a run that died.
      {"stale file", [](const std::string& tmp, const std::string&) { std::ofstream(tmp) << "x"; }},
      // A FIFO, which an open would wait on.
      {"fifo",
       [](const std::string& tmp, const std::string&) { (void)::mkfifo(tmp.c_str(), 0600); }},
      // A link, which a plain open would follow and write through.
      {"link",
       [](const std::string& tmp, const std::string& dir) {
         std::filesystem::create_symlink(dir + "planted", tmp);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(path + ".tmp", dir_);
    const Error err = ReplaceFile("journal", dir_, path, c.name);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(Read(path), c.name);
    EXPECT_EQ(Read(dir_ + "planted"), "planted\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
  }
}

// Failures name what the file is, its path, the step and the system's
// reason; the old file stays and no temporary file is left.
TEST_F(DurableFileTest, FailuresNameTheStepAndKeepTheOldFile) {
  std::filesystem::create_directories(dir_ + "taken/inside");
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    ReplaceOptions options;
    std::string want;
  } cases[] = {
      // No directory: the temporary file cannot be made.
      {"no directory",
       dir_ + "missing/file",
       "x",
       {},
       "journal " + dir_ + "missing/file: open " + dir_ +
           "missing/file.tmp: No such file or directory"},
      // The same in the caller's own words for the step.
      {"no directory, other words", dir_ + "missing/file", "x", kOtherWords,
       "journal " + dir_ + "missing/file: create " + dir_ +
           "missing/file.tmp: No such file or directory"},
      // A directory in the file's place: the rename fails after the write.
      {"rename onto a directory",
       dir_ + "taken",
       "x",
       {},
       "journal " + dir_ + "taken: rename: Is a directory"},
      // A directory in the file's place cannot be removed either.
      {"remove a directory",
       dir_ + "taken",
       "",
       {},
       "journal " + dir_ + "taken: remove: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error err = ReplaceFile("journal", dir_, c.path, c.text, c.options);
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"taken"});  // nothing left beside it
    EXPECT_EQ(Names(dir_ + "taken"), std::vector<std::string>{"inside"});
  }
}

TEST_F(DurableFileTest, SyncDirTellsTheErrno) {
  EXPECT_EQ(SyncDir(dir_), 0);
  EXPECT_EQ(SyncDir(""), 0);  // the working directory
  EXPECT_EQ(SyncDir(dir_ + "missing/"), ENOENT);
  std::ofstream(dir_ + "plain") << "x";
  EXPECT_EQ(SyncDir(dir_ + "plain"), ENOTDIR);
}

}  // namespace
}  // namespace base
