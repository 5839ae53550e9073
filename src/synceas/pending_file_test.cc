// The line format of the pending file of earlier versions, which the ledger
// still reads (synceas/ledger_test.cc folds such a file in).

#include "synceas/pending_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace synceas {
namespace {

using PendingWhat = PendingWrite::What;
using std::string_literals::operator""s;

const std::vector<PendingWrite> kAwkward = {
    {"parts", "12", PendingWhat::kIssync, ""},
    {"bigpartUse", "2001", PendingWhat::kMsg, "库存不足\tline two\nline three\r\n"},
    {"bigPartRefund", "4001", PendingWhat::kMsg,
     "100% sure %41 %%"},  // escapes must not decode twice
    {"parts", "13", PendingWhat::kMsg,
     "bad \xFF\xFE bytes, \xE4\xB8 cut, NUL \0 DEL \x7F"s},  // the whole literal, NUL included
    {"parts", "14", PendingWhat::kMsg, ""},                  // an empty text is a text
    {"tab\tname", "key with blanks", PendingWhat::kMsg, "msg=issync=1\t0badc0de"},
};

TEST(PendingLineTest, TheLineFormat) {
  const std::string line = PendingLine({"parts", "12", PendingWhat::kMsg, "a\tb%"});
  EXPECT_THAT(line, ::testing::MatchesRegex("P1\tparts\t12\tmsg=a%09b%25\t[0-9a-f]{8}\n"));
  EXPECT_THAT(PendingLine({"parts", "12", PendingWhat::kIssync, "ignored"}),
              ::testing::MatchesRegex("P1\tparts\t12\tissync=1\t[0-9a-f]{8}\n"));
}

// Any single damaged byte of a line makes it no entry: the checksum covers
// the whole line, and the fields are checked as well.
TEST(PendingLineTest, ADamagedLineIsNoEntry) {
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
        EXPECT_FALSE(ParsePendingLine(bad, back)) << ::testing::PrintToString(bad);
      }
    }
  }
  PendingWrite back;
  for (std::string_view junk : {"", "P1", "P1\tparts\t12\tissync=1", "\t", "garbage\t00000000"}) {
    EXPECT_FALSE(ParsePendingLine(junk, back)) << junk;
  }
}

}  // namespace
}  // namespace synceas
