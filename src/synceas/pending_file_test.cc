#include "synceas/pending_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace synceas {
namespace {

namespace fs = std::filesystem;
using What = PendingWrite::What;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void AppendRaw(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class PendingFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/easync-pending-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;  // without the trailing "/": the file still lands inside
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path() const { return dir_ + "/easync.pending"; }

  // What a fresh object (a later run) reads back.
  PendingLoad LoadAfresh() {
    PendingFile later(dir_);
    base::Result<PendingLoad> loaded = later.Load();
    EXPECT_TRUE(loaded.ok()) << loaded.error().text();
    return loaded.ok() ? *loaded : PendingLoad{};
  }

  std::string dir_;
};

using std::string_literals::operator""s;

const std::vector<PendingWrite> kAwkward = {
    {"parts", "12", What::kIssync, ""},
    {"bigpartUse", "2001", What::kMsg, "库存不足\tline two\nline three\r\n"},
    {"bigPartRefund", "4001", What::kMsg, "100% sure %41 %%"},  // escapes must not decode twice
    {"parts", "13", What::kMsg,
     "bad \xFF\xFE bytes, \xE4\xB8 cut, NUL \0 DEL \x7F"s},  // the whole literal, NUL included
    {"parts", "14", What::kMsg, ""},                         // an empty text is a text
    {"tab\tname", "key with blanks", What::kMsg, "msg=issync=1\t0badc0de"},
};

TEST_F(PendingFileTest, AwkwardTextsComeBackByteForByte) {
  PendingFile file(dir_);
  for (const PendingWrite& e : kAwkward) ASSERT_TRUE(file.Append(e).ok());
  const PendingLoad loaded = LoadAfresh();
  EXPECT_EQ(loaded.entries, kAwkward);
  EXPECT_THAT(loaded.notes, testing::IsEmpty());
  // One line per entry; Chinese text stays readable in the file.
  const std::string text = ReadFile(Path());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(kAwkward.size()));
  EXPECT_NE(text.find("库存不足%09line two%0Aline three%0D%0A"), std::string::npos) << text;
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PendingFileTest, TheLineFormat) {
  const std::string line = PendingLine({"parts", "12", What::kMsg, "a\tb%"});
  EXPECT_THAT(line, testing::MatchesRegex("P1\tparts\t12\tmsg=a%09b%25\t[0-9a-f]{8}\n"));
  EXPECT_THAT(PendingLine({"parts", "12", What::kIssync, "ignored"}),
              testing::MatchesRegex("P1\tparts\t12\tissync=1\t[0-9a-f]{8}\n"));
}

// Any single damaged byte of a line makes it no entry: the checksum covers
// the whole line, and the fields are checked as well.
TEST_F(PendingFileTest, ADamagedLineIsNoEntry) {
  for (const PendingWrite& e : kAwkward) {
    std::string line = PendingLine(e);
    line.pop_back();  // the line feed
    PendingWrite back;
    ASSERT_TRUE(ParsePendingLine(line, back));
    EXPECT_EQ(back, e);
    for (std::size_t i = 0; i < line.size(); ++i) {
      for (char c : {'x', '\t', '%', '\0'}) {
        if (line[i] == c) continue;
        std::string bad = line;
        bad[i] = c;
        EXPECT_FALSE(ParsePendingLine(bad, back)) << testing::PrintToString(bad);
      }
    }
  }
  PendingWrite back;
  for (std::string_view junk : {"", "P1", "P1\tparts\t12\tissync=1", "\t", "garbage\t00000000"}) {
    EXPECT_FALSE(ParsePendingLine(junk, back)) << junk;
  }
}

// A crash in the middle of an append leaves a last line without its line
// feed: it is skipped with a note, and a later append closes it off so that
// it stays skipped and the new entry is whole.
TEST_F(PendingFileTest, ATornLastLineIsSkippedAndSaidSo) {
  PendingFile file(dir_);
  ASSERT_TRUE(file.Append(kAwkward[0]).ok());
  ASSERT_TRUE(file.Append(kAwkward[1]).ok());
  const std::string third = PendingLine(kAwkward[2]);
  AppendRaw(Path(), third.substr(0, 17));

  PendingLoad loaded = LoadAfresh();
  EXPECT_EQ(loaded.entries, std::vector<PendingWrite>(kAwkward.begin(), kAwkward.begin() + 2));
  EXPECT_THAT(loaded.notes,
              testing::ElementsAre("ignored the torn last line 3 of " + Path() + " (17 bytes)"));

  PendingFile later(dir_);
  ASSERT_TRUE(later.Load().ok());
  ASSERT_TRUE(later.Append(kAwkward[3]).ok());
  loaded = LoadAfresh();
  EXPECT_EQ(loaded.entries, (std::vector<PendingWrite>{kAwkward[0], kAwkward[1], kAwkward[3]}));
  // Closed off, it is a damaged line like any other: kept for an operator.
  EXPECT_THAT(loaded.notes, testing::IsEmpty());
  ASSERT_EQ(loaded.damaged.size(), 1U);
  EXPECT_EQ(loaded.damaged[0].line.number, 3U);
}

// A damaged line (one digit of its checksum changed) is never dropped: it is
// reported at every load, kept through rewrites, and the record it may name
// counts as pending, so that it is not sent again meanwhile.
TEST_F(PendingFileTest, ADamagedLineIsKeptAndHoldsItsRecord) {
  std::string bad = PendingLine({"parts", "101", What::kIssync, ""});
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  AppendRaw(Path(), bad);
  PendingFile file(dir_);
  ASSERT_TRUE(file.Append(kAwkward[0]).ok());
  ASSERT_TRUE(file.Load().ok());
  ASSERT_EQ(file.damaged().size(), 1U);
  EXPECT_EQ(file.damaged()[0].table, "parts");
  EXPECT_EQ(file.damaged()[0].key, "101");
  EXPECT_TRUE(file.Contains("parts", "101"));
  EXPECT_TRUE(file.Contains("PARTS", "0101"));  // the key in its one form

  ASSERT_TRUE(file.Rewrite({}).ok());  // every entry applied: the damaged line stays
  const PendingLoad later = LoadAfresh();
  EXPECT_TRUE(later.entries.empty());
  ASSERT_EQ(later.damaged.size(), 1U);
  EXPECT_EQ(later.damaged[0].line.text + "\n", bad);
}

// Only the line feed was lost: the line is whole (its checksum says so) and
// counts.
TEST_F(PendingFileTest, ALastLineMissingOnlyItsLineFeedCounts) {
  const std::string line = PendingLine(kAwkward[1]);
  AppendRaw(Path(), line.substr(0, line.size() - 1));
  PendingLoad loaded = LoadAfresh();
  EXPECT_EQ(loaded.entries, std::vector<PendingWrite>{kAwkward[1]});
  EXPECT_THAT(loaded.notes, testing::IsEmpty());
  PendingFile file(dir_);
  ASSERT_TRUE(file.Append(kAwkward[0]).ok());
  EXPECT_EQ(LoadAfresh().entries, (std::vector<PendingWrite>{kAwkward[1], kAwkward[0]}));
}

// A pending file that is a symbolic link (a packaged layout may link it
// elsewhere) stays a link: its target is rewritten, and emptied rather than
// removed.
TEST_F(PendingFileTest, RewriteKeepsASymbolicLink) {
  fs::create_directory(dir_ + "/elsewhere");
  const std::string target = dir_ + "/elsewhere/pending";
  std::ofstream(target).close();
  fs::create_symlink(target, Path());
  PendingFile file(dir_);
  for (const PendingWrite& e : kAwkward) ASSERT_TRUE(file.Append(e).ok());
  ASSERT_TRUE(file.Rewrite({kAwkward[2]}).ok());
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ(LoadAfresh().entries, (std::vector<PendingWrite>{kAwkward[2]}));
  ASSERT_TRUE(file.Rewrite({}).ok());
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ(fs::file_size(target), 0U);
  EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST_F(PendingFileTest, RewriteReplacesOrRemovesTheFile) {
  PendingFile file(dir_);
  for (const PendingWrite& e : kAwkward) ASSERT_TRUE(file.Append(e).ok());
  const std::vector<PendingWrite> left = {kAwkward[3], kAwkward[1]};
  ASSERT_TRUE(file.Rewrite(left).ok());
  EXPECT_EQ(LoadAfresh().entries, left);
  EXPECT_EQ(file.entries(), left);
  EXPECT_FALSE(fs::exists(Path() + ".tmp"));

  ASSERT_TRUE(file.Rewrite({}).ok());
  EXPECT_FALSE(fs::exists(Path()));
  EXPECT_TRUE(file.entries().empty());
  ASSERT_TRUE(file.Rewrite({}).ok());  // nothing to remove: still fine
  const PendingLoad none = LoadAfresh();
  EXPECT_TRUE(none.entries.empty());
  EXPECT_TRUE(none.notes.empty());
}

TEST_F(PendingFileTest, ContainsKnowsLoadedAndAppendedEntries) {
  {
    PendingFile first(dir_);
    ASSERT_TRUE(first.Append(kAwkward[1]).ok());  // bigpartUse 2001
  }
  PendingFile file(dir_);
  EXPECT_FALSE(file.Contains("bigpartUse", "2001"));  // nothing read yet
  ASSERT_TRUE(file.Load().ok());
  EXPECT_TRUE(file.Contains("bigpartUse", "2001"));
  EXPECT_TRUE(file.Contains("BIGPARTUSE", "2001"));  // table names without case
  EXPECT_FALSE(file.Contains("bigpartUse", "20010"));
  EXPECT_FALSE(file.Contains("parts", "2001"));
  ASSERT_TRUE(file.Append(kAwkward[0]).ok());
  EXPECT_TRUE(file.Contains("parts", "12"));
}

TEST_F(PendingFileTest, FailuresNameTheFileAndTheStep) {
  PendingFile nowhere(dir_ + "/missing/");
  EXPECT_EQ(nowhere.Append(kAwkward[0]).text(), "pending write-back " + dir_ +
                                                    "/missing/easync.pending: open: No such file "
                                                    "or directory");
  EXPECT_FALSE(nowhere.Contains("parts", "12"));  // a failed append is not known
  base::Result<PendingLoad> none = nowhere.Load();
  ASSERT_TRUE(none.ok());  // a missing file holds no entry
  EXPECT_TRUE(none->entries.empty());

  fs::create_directory(Path());  // a directory where the file should be
  PendingFile file(dir_);
  EXPECT_EQ(file.Load().error().text(), Path() + " is not a regular file (a directory)");
  EXPECT_EQ(file.Append(kAwkward[0]).text(), "pending write-back " + Path() + ": open: " + Path() +
                                                 " is not a regular file (a directory)");
  fs::remove(Path());

  // A FIFO would block a reader until a writer came: refused at once.
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  EXPECT_EQ(file.Load().error().text(), Path() + " is not a regular file (a FIFO)");
  EXPECT_EQ(file.Append(kAwkward[0]).text(), "pending write-back " + Path() + ": open: " + Path() +
                                                 " is not a regular file (a FIFO)");
}

}  // namespace
}  // namespace synceas
