#include "batch/refusal_history.h"

#include <gtest/gtest.h>

#include <cstdlib>  // mkdtemp
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace batch {
namespace {

using Change = RefusalHistory::Change;
using synceas::Fate;

TEST(BackoffInterval, DoublesPerRefusalUpToTheCap) {
  const BackoffPolicy p{600, 86400, 0};
  const struct {
    int64_t count;
    int64_t interval;
  } cases[] = {
      {0, 0},      {1, 600},     {2, 1200},  {3, 2400},  {4, 4800},
      {5, 9600},   {6, 19200},   {7, 38400}, {8, 76800}, {9, 86400},  // capped
      {10, 86400}, {200, 86400},  // no overflow however long the row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackoffInterval(p, c.count), c.interval) << "count " << c.count;
  }
  // A cap below the base caps the first interval too; a huge base does not overflow.
  EXPECT_EQ(BackoffInterval({600, 100, 0}, 1), 100);
  const int64_t big = std::numeric_limits<int64_t>::max() / 2 + 1;
  EXPECT_EQ(BackoffInterval({big, std::numeric_limits<int64_t>::max(), 0}, 3),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(BackoffInterval({0, 86400, 0}, 5), 0);  // no base: never waits
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/easync-refusals.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static synceas::SyncResult Result(Fate fate, std::string digest = "d1") {
    synceas::SyncResult r;
    r.fate = fate;
    if (fate != Fate::kAccepted) r.err = base::Error("material OBS-1 is disabled");
    if (fate == Fate::kRefused) {
      r.refused_number = "OBS-1";
      r.refused_digest = std::move(digest);
    }
    return r;
  }

  std::string dir_;
};

// One record through a row of verdicts on the injected clock: what each
// changes, its count, the start of its row and when it may go again.
TEST_F(HistoryTest, VerdictsOverTheClock) {
  constexpr int64_t kParked = -1;
  constexpr int64_t kNoHistory = -2;
  const struct Step {
    int64_t now;
    Fate fate;
    std::string digest;
    Change change;
    int64_t count;
    int64_t first;
    int64_t next_try;  // kParked, kNoHistory
  } steps[] = {
      // A failure on the way before any refusal leaves no history.
      {1000, Fate::kFailed, "", Change::kNone, 0, 0, kNoHistory},
      {1000, Fate::kRefused, "d1", Change::kFirstRefusal, 1, 1000, 1600},
      {1600, Fate::kRefused, "d1", Change::kRefusedAgain, 2, 1000, 2800},
      // Neither a failure on the way nor a request in doubt nor a held record counts.
      {2800, Fate::kFailed, "", Change::kNone, 2, 1000, 2800},
      {2900, Fate::kInDoubt, "", Change::kNone, 2, 1000, 2800},
      {2900, Fate::kHeld, "", Change::kNone, 2, 1000, 2800},
      {3000, Fate::kRefused, "d1", Change::kRefusedAgain, 3, 1000, 5400},
      // Refused with other data: a new row from this refusal.
      {6000, Fate::kRefused, "d2", Change::kFirstRefusal, 1, 6000, 6600},
      {6600, Fate::kRefused, "d2", Change::kRefusedAgain, 2, 6000, 7800},
      {7800, Fate::kRefused, "d2", Change::kRefusedAgain, 3, 6000, 10200},
      // The fourth in a row parks it: no time sends it.
      {10200, Fate::kRefused, "d2", Change::kParked, 4, 6000, kParked},
      {99000, Fate::kRefused, "d2", Change::kRefusedAgain, 5, 6000, kParked},
      // Accepted: the history is gone.
      {99100, Fate::kAccepted, "", Change::kCleared, 0, 0, kNoHistory},
      {99200, Fate::kAccepted, "", Change::kNone, 0, 0, kNoHistory},
  };
  RefusalHistory h(dir_, {600, 86400, 4});
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "at " << s.now);
    EXPECT_EQ(h.Note("7", Result(s.fate, s.digest), s.now), s.change);
    const Refusal* r = h.Find("7");
    if (s.next_try == kNoHistory) {
      EXPECT_EQ(r, nullptr);
      EXPECT_TRUE(h.Due("7", s.now));
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, s.count);
    EXPECT_EQ(r->first, s.first);
    EXPECT_EQ(r->number, "OBS-1");
    EXPECT_EQ(r->text, "material OBS-1 is disabled");
    if (s.next_try == kParked) {
      EXPECT_TRUE(Parked(h.policy(), *r));
      EXPECT_FALSE(NextTry(h.policy(), *r).has_value());
      EXPECT_FALSE(h.Due("7", std::numeric_limits<int64_t>::max()));
    } else {
      EXPECT_EQ(NextTry(h.policy(), *r), s.next_try);
      EXPECT_FALSE(h.Due("7", s.next_try - 1));
      EXPECT_TRUE(h.Due("7", s.next_try));
    }
  }
}

TEST_F(HistoryTest, NeverParkedWithoutALimitAndCappedAtTheMaximum) {
  RefusalHistory h(dir_, {600, 3600, 0});
  int64_t now = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(h.Due("1", now));
    h.Note("1", Result(Fate::kRefused), now);
    now = *NextTry(h.policy(), *h.Find("1"));
  }
  EXPECT_EQ(h.Find("1")->count, 50);
  EXPECT_EQ(now - h.Find("1")->last, 3600);
}

TEST_F(HistoryTest, SavedAndLoadedKeepingOnlyWhatStillFails) {
  RefusalHistory h(dir_, {});
  h.Note("10", Result(Fate::kRefused, "aa"), 100);
  synceas::SyncResult odd = Result(Fate::kRefused, "bb");
  odd.refused_number = "OBS-\t2";
  odd.err = base::Error("line\nbreak 物料已禁用 %");
  h.Note("9", odd, 200);
  h.Note("9", odd, 300);
  h.Note("11", Result(Fate::kRefused), 400);
  h.KeepOnly({"9", "10"});
  ASSERT_TRUE(h.Save().ok());
  EXPECT_FALSE(h.changed());

  RefusalHistory back(dir_, {});
  EXPECT_TRUE(back.Load().empty());
  ASSERT_EQ(back.size(), 2U);
  EXPECT_EQ(back.Find("11"), nullptr);
  EXPECT_EQ(*back.Find("9"), *h.Find("9"));
  EXPECT_EQ(*back.Find("10"), *h.Find("10"));
  // In numeric key order.
  EXPECT_EQ(back.All().front()->key, "9");
  const auto mode = std::filesystem::status(back.path()).permissions();
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Nothing left: the file goes.
  back.Forget("9");
  back.Forget("10");
  ASSERT_TRUE(back.Save().ok());
  EXPECT_FALSE(std::filesystem::exists(back.path()));
}

TEST_F(HistoryTest, ADamagedLineIsReportedAndDroppedTheRestKept) {
  RefusalHistory h(dir_, {});
  h.Note("1", Result(Fate::kRefused), 100);
  h.Note("2", Result(Fate::kRefused), 100);
  ASSERT_TRUE(h.Save().ok());
  std::stringstream text;
  text << std::ifstream(h.path()).rdbuf();
  std::string s = text.str();
  s[s.find("\t2\t") + 1] = '3';  // record 2's line no longer matches its checksum
  std::ofstream(h.path(), std::ios::trunc) << s << "garbage without a line feed";

  RefusalHistory back(dir_, {});
  const std::vector<std::string> notes = back.Load();
  ASSERT_EQ(notes.size(), 2U);
  EXPECT_EQ(notes[0], "dropped damaged line 2 of " + back.path() +
                          " (its record is tried as if never refused)");
  EXPECT_NE(back.Find("1"), nullptr);
  EXPECT_EQ(back.size(), 1U);
  EXPECT_TRUE(back.changed());  // the next save writes the file clean
}

TEST_F(HistoryTest, SomethingElseInItsPlaceIsReportedNeverFatal) {
  RefusalHistory h(dir_, {});
  std::filesystem::create_directory(h.path());
  const std::vector<std::string> notes = h.Load();
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_NE(notes[0].find("is not a regular file"), std::string::npos) << notes[0];
  EXPECT_EQ(h.size(), 0U);
  h.Note("1", Result(Fate::kRefused), 100);
  EXPECT_EQ(h.Save().text(), h.path() + " is not a regular file");
}

TEST(RefusalFigures, CountsParkedApartAndAgesTheOldest) {
  RefusalHistory h("/nonexistent", {600, 86400, 2});
  synceas::SyncResult r;
  r.fate = Fate::kRefused;
  r.refused_digest = "d";
  h.Note("2", r, 1000);
  h.Note("2", r, 2000);  // parked: its age is not that of a record backing off
  h.Note("1", r, 5000);
  h.Note("3", r, 6000);
  const RefusalFigures f = FiguresOf(h, 10000);
  EXPECT_EQ(f.backing_off, 2);
  EXPECT_EQ(f.parked, 1);
  EXPECT_EQ(f.oldest_age, 5000);
  EXPECT_EQ(FiguresOf(RefusalHistory("/nonexistent", {}), 10000).oldest_age, 0);
}

}  // namespace
}  // namespace batch
