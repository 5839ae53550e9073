// The ledger on its own files: what each event leaves, what a later run reads
// back, what is forgotten after the retention time, how the file is kept
// small, what happens to lines that are not events, the pending file of
// earlier versions, and a ledger that is removed or replaced under a run.

#include "synceas/ledger.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "synceas/pending_file.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using What = WaitingWrite::What;
using std::string_literals::operator""s;

constexpr int64_t kLedgerT = 1'700'000'000;
constexpr int64_t kDay = 86400;

const LedgerRequest kReceipt{"bigpartlaid", "31", "006", {"RK-31"}};
const LedgerRequest kReceipts{"bigpartlaid", "31", "006", {"RK-31", "RK-32"}};
// Another document planning the same bill.
const LedgerRequest kOther{"bigpartUse", "2001", "006", {"RK-31"}};
const LedgerRequest kMaterial{"parts", "5", "", {"M-5"}};

std::string ReadAll(const std::string& path) {
  base::Result<std::string> text = base::ReadRegularFile(path);
  return text.ok() ? *text : text.error().text();
}

void AppendRaw(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The 1-based number of the line that is exactly `line` in `text`; 0: none.
std::size_t LineNumberOf(const std::string& text, const std::string& line) {
  std::size_t number = 1;
  for (std::size_t at = 0; at < text.size(); ++number) {
    const std::size_t lf = std::min(text.find('\n', at), text.size());
    if (text.compare(at, lf - at, line) == 0 && lf - at == line.size()) return number;
    at = lf + 1;
  }
  return 0;
}

// An event line as the ledger writes it, times relative to kLedgerT.
std::string Event(std::string_view event, std::string_view table, std::string_view key,
                  std::string_view bill_type, std::string_view number, int64_t at) {
  const std::string time = std::to_string(kLedgerT + at);
  return SealLine("J1", {event, table, key, bill_type, number, time});
}

std::string WithoutLineFeed(std::string line) {
  line.pop_back();
  return line;
}

// The line with one digit of its checksum changed, without its line feed.
std::string Damage(std::string line) {
  line = WithoutLineFeed(std::move(line));
  line.back() = line.back() == '0' ? '1' : '0';
  return line;
}

const char* StateName(BillState::State s) {
  switch (s) {
    case BillState::State::kInDoubt:
      return "in doubt";
    case BillState::State::kAccepted:
      return "accepted";
    case BillState::State::kRecorded:
      return "recorded";
  }
  return "?";
}

// "accepted by bigpartlaid 31 at +10", "unknown".
std::string BillText(const BillState* b) {
  if (b == nullptr) return "unknown";
  return fmt::format("{} by {} {} at +{}", StateName(b->state), b->table, b->key, b->at - kLedgerT);
}

std::string WaitText(const WaitingWrite& w) {
  return fmt::format("{} {} id {} {} '{}' at +{}", w.table, w.key, w.record_id,
                     w.what == What::kIssync ? "issync" : "msg", w.msg, w.at - kLedgerT);
}

// Everything a listing shows of a ledger, for comparing a ledger with what a
// later run reads back.
std::vector<std::string> Dump(const Ledger& l,
                              const std::vector<std::pair<std::string, std::string>>& docs) {
  std::vector<std::string> out;
  for (const BillState* b : l.AllBills()) {
    out.push_back(b->bill_type + " " + b->number + " " + BillText(b));
  }
  // The bills each document still waits on, which its index must find.
  std::size_t waited_on = 0;
  for (const auto& [table, key] : docs) waited_on += l.BillsOf(table, key).size();
  out.push_back("waited on " + std::to_string(waited_on));
  for (const MaterialState* m : l.MaterialsInDoubt()) {
    out.push_back(fmt::format("material {} {} {} at +{}", m->table, m->key, m->number,
                              m->sent_at - kLedgerT));
  }
  for (const WaitingWrite* w : l.WaitingWrites()) out.push_back("waiting " + WaitText(*w));
  for (const DamagedLine& d : l.damaged()) out.push_back("damaged " + d.raw);
  out.push_back(fmt::format("in doubt {}, bills {}", l.InDoubtCount(), l.bill_count()));
  return out;
}

// What the events of bigpartlaid 31 and parts 5 leave, in a few words.
struct Seen {
  std::string rk31;
  std::string rk32;
  std::string material;  // Material("parts", "5")
  std::string waiting;   // every waiting write-back, joined
  std::size_t in_doubt;
  std::size_t bills_of_receipt;  // BillsOf("bigpartlaid", "31"): the bills it still waits on

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << fmt::format("{{{} | {} | {} | {} | {} | {}}}", s.rk31, s.rk32, s.material, s.waiting,
                           s.in_doubt, s.bills_of_receipt);
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/easync-ledger-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A runtime directory of its own for one case.
  std::string Dir(const std::string& name) {
    std::string dir = root_ + "/" + name;
    fs::create_directory(dir);
    return dir;
  }

  // What a later run that only shows reads back, with its notes.
  static std::unique_ptr<Ledger> Later(const std::string& dir, int64_t now = kLedgerT,
                                       std::vector<std::string>* notes = nullptr) {
    auto later = std::make_unique<Ledger>(dir);
    base::Result<std::vector<std::string>> loaded = later->Load(now);
    EXPECT_TRUE(loaded.ok()) << loaded.error().text();
    if (loaded.ok() && notes != nullptr) *notes = *loaded;
    return later;
  }

  static void Open(Ledger& l, int64_t now = kLedgerT) {
    base::Result<std::vector<std::string>> opened = l.Open(now);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
  }

  std::string root_;
};

// What a document's events leave behind, in this run and in the next.
TEST_F(LedgerTest, EventsLeaveTheirStates) {
  struct Step {
    enum Op { kSent, kAccepted, kRefused, kDone, kWait } op;
    LedgerRequest r;  // kDone, kWait: only its document
    int64_t at;       // after kLedgerT
  };
  struct Line {  // written before the ledger is opened
    const char* event;
    const char* numbers;
    int64_t at;
  };
  const auto seen = [](const Ledger& l) {
    const MaterialState* m = l.Material("parts", "5");
    std::string waiting;
    for (const WaitingWrite* w : l.WaitingWrites()) waiting += WaitText(*w);
    return Seen{BillText(l.Bill("006", "RK-31")),
                BillText(l.Bill("006", "RK-32")),
                m == nullptr ? "none" : fmt::format("{} at +{}", m->number, m->sent_at - kLedgerT),
                waiting.empty() ? "none" : waiting,
                l.InDoubtCount(),
                l.BillsOf("bigpartlaid", "31").size()};
  };
  using S = Step;
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<Step> steps;
    Seen want;
  } cases[] = {
      // A bill whose request was written stays known until a verdict: the
      // ERP may hold it.
      {"sent",
       {},
       {{S::kSent, kReceipt, 0}},
       {"in doubt by bigpartlaid 31 at +0", "unknown", "none", "none", 1, 1}},
      // An acceptance replaces the doubt and is no longer counted in doubt.
      {"accepted",
       {},
       {{S::kSent, kReceipt, 0}, {S::kAccepted, kReceipt, 10}},
       {"accepted by bigpartlaid 31 at +10", "unknown", "none", "none", 0, 1}},
      // A refusal forgets the bill: it may be sent again.
      {"refused",
       {},
       {{S::kSent, kReceipt, 0}, {S::kRefused, kReceipt, 10}},
       {"unknown", "unknown", "none", "none", 0, 0}},
      // The document recorded: its accepted bill becomes recorded at that
      // time; a bill of it still in doubt stays in doubt.
      {"done records the accepted bills",
       {},
       {{S::kSent, kReceipts, 0}, {S::kAccepted, kReceipt, 10}, {S::kDone, kReceipt, 20}},
       {"recorded by bigpartlaid 31 at +20", "in doubt by bigpartlaid 31 at +0", "none", "none", 1,
        1}},
      // The table and the key in another spelling name the same document.
      {"done names the document in any case and with leading zeros",
       {},
       {{S::kSent, kReceipt, 0},
        {S::kAccepted, kReceipt, 10},
        {S::kDone, {"BIGPARTLAID", "031", "", {}}, 20}},
       {"recorded by bigpartlaid 31 at +20", "unknown", "none", "none", 0, 0}},
      // A material in doubt is counted until its document is recorded.
      {"material sent",
       {},
       {{S::kSent, kMaterial, 0}},
       {"unknown", "unknown", "M-5 at +0", "none", 1, 0}},
      // A material's waiting write-back is its acceptance: a verdict came
      // back, so it is no longer in doubt.
      {"material accepted, its write-back waiting",
       {},
       {{S::kSent, kMaterial, 0}, {S::kWait, kMaterial, 10}},
       {"unknown", "unknown", "none", "parts 5 id 5 issync '' at +10", 0, 0}},
      // Recorded: the material entry and the waiting write-back both go.
      {"done drops the material and its waiting write-back",
       {},
       {{S::kSent, kMaterial, 0}, {S::kWait, kMaterial, 10}, {S::kDone, kMaterial, 20}},
       {"unknown", "unknown", "none", "none", 0, 0}},
      // The ledger knows a bill by its type and number: another document
      // that sends it (forced) takes it over, and the first no longer lists it.
      {"a bill sent by another document",
       {},
       {{S::kSent, kReceipt, 0},
        {S::kAccepted, kReceipt, 10},
        {S::kDone, kReceipt, 20},
        {S::kSent, kOther, 30}},
       {"in doubt by bigpartUse 2001 at +30", "unknown", "none", "none", 1, 0}},
      // Another document's refusal never forgets a bill this one holds
      // accepted.
      {"another document's refusal",
       {},
       {{S::kSent, kReceipt, 0}, {S::kAccepted, kReceipt, 10}, {S::kRefused, kOther, 30}},
       {"accepted by bigpartlaid 31 at +10", "unknown", "none", "none", 0, 1}},
      // Lines of earlier versions join a document's numbers by ",": each
      // number is a bill of its own.
      {"old lines: sent, numbers joined",
       {{"sent", "RK-31,RK-32", 0}},
       {},
       {"in doubt by bigpartlaid 31 at +0", "in doubt by bigpartlaid 31 at +0", "none", "none", 2,
        2}},
      {"old lines: accepted, numbers joined",
       {{"sent", "RK-31,RK-32", 0}, {"accepted", "RK-31,RK-32", 10}},
       {},
       {"accepted by bigpartlaid 31 at +10", "accepted by bigpartlaid 31 at +10", "none", "none", 0,
        2}},
      {"old lines: refused, numbers joined",
       {{"sent", "RK-31,RK-32", 0}, {"refused", "RK-31,RK-32", 10}},
       {},
       {"unknown", "unknown", "none", "none", 0, 0}},
      // An old "done" line records the bills of its document.
      {"old lines: done",
       {{"sent", "RK-31,RK-32", 0}, {"accepted", "RK-31,RK-32", 10}, {"done", "", 20}},
       {},
       {"recorded by bigpartlaid 31 at +20", "recorded by bigpartlaid 31 at +20", "none", "none", 0,
        0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    for (const Line& line : c.lines) {
      const bool done = std::string_view(line.event) == "done";
      AppendRaw(dir + "/easync.journal",
                Event(line.event, "bigpartlaid", "31", done ? "" : "006", line.numbers, line.at));
    }
    Ledger ledger(dir);
    Open(ledger, kLedgerT + 100);
    for (const Step& s : c.steps) {
      const int64_t at = kLedgerT + s.at;
      base::Error err;
      switch (s.op) {
        case S::kSent:
          err = ledger.Sent(s.r, at, !s.r.material());
          break;
        case S::kAccepted:
          err = ledger.Accepted(s.r, at);
          break;
        case S::kRefused:
          err = ledger.Refused(s.r, at);
          break;
        case S::kDone:
          err = ledger.Done(s.r.table, s.r.key, at);
          break;
        case S::kWait:
          err = ledger.Wait({s.r.table, s.r.key, s.r.key, What::kIssync, "", at}, s.r.material());
          break;
      }
      ASSERT_TRUE(err.ok()) << err.text();
    }
    EXPECT_EQ(seen(ledger), c.want);
    std::vector<std::string> notes;
    EXPECT_EQ(seen(*Later(dir, kLedgerT + 100, &notes)), c.want) << "read back";
    EXPECT_THAT(notes, IsEmpty());
  }
}

// A bill recorded longer ago than the retention time is forgotten at Open,
// in memory and in the file; everything younger or not yet recorded stays.
TEST_F(LedgerTest, RecordedBillsAreForgottenAfterTheRetention) {
  struct Case {
    const char* name;
    int64_t retention_days;
    bool recorded;  // else accepted, its document not yet recorded
    int64_t age;    // seconds between the last event and the opening run
    bool kept;
  } cases[] = {
      // Never forgotten: the file would grow without end.
      {"recorded two days ago, one day kept", 1, true, 2 * kDay, false},
      // Forgotten too early, another document would send it again.
      {"recorded half a day ago, one day kept", 1, true, kDay / 2, true},
      // Exactly the retention time is not older than it.
      {"recorded exactly one day ago", 1, true, kDay, true},
      // The default retention of a run that names none.
      {"recorded past the default retention", kDefaultRetentionDays, true,
       (kDefaultRetentionDays + 1) * kDay, false},
      {"recorded within the default retention", kDefaultRetentionDays, true,
       (kDefaultRetentionDays - 1) * kDay, true},
      // An accepted bill whose document's outcome is not recorded yet is
      // kept however old: its write-back may still come.
      {"accepted long ago, not recorded", 1, false, 30 * kDay, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    {
      Ledger first(dir, c.retention_days);
      Open(first);
      ASSERT_TRUE(first.Sent(kReceipt, kLedgerT, true).ok());
      ASSERT_TRUE(first.Accepted(kReceipt, kLedgerT).ok());
      if (c.recorded) {
        ASSERT_TRUE(first.Done("bigpartlaid", "31", kLedgerT).ok());
      }
      // A bill in doubt as old as the other is never forgotten.
      ASSERT_TRUE(first.Sent({"bigpartUse", "2001", "009", {"DB-1"}}, kLedgerT, true).ok());
    }
    const int64_t now = kLedgerT + c.age;
    Ledger next(dir, c.retention_days);
    Open(next, now);
    EXPECT_EQ(next.Bill("006", "RK-31") != nullptr, c.kept);
    EXPECT_NE(next.Bill("009", "DB-1"), nullptr);
    EXPECT_EQ(ReadAll(next.path()).find("RK-31") != std::string::npos, c.kept);
    // A later run reads the same, even one that opens before the retention
    // time of the bill has passed.
    EXPECT_EQ(Later(dir, kLedgerT)->Bill("006", "RK-31") != nullptr, c.kept);
  }
}

// A file holding many more lines than what is live is rewritten at Open with
// only what is live, and reads back to the same state; a file with few
// settled lines is left as it is.
TEST_F(LedgerTest, OpenCompactsAFileOfManySettledLines) {
  struct Case {
    const char* name;
    int settled;     // documents sent and settled before
    bool damaged;    // a damaged line is kept as well
    bool rewritten;  // the file is written anew
  } cases[] = {
      // A batch's settled lines must not pile up run after run; what is
      // live, a damaged line included, must survive the rewriting.
      {"many settled lines", 1500, true, true},
      // Rewriting at every Open would cost each run a copy of the file.
      {"few settled lines", 100, false, false},
  };
  const std::vector<std::pair<std::string, std::string>> docs = {
      {"bigpartlaid", "31"}, {"bigpartlaid", "32"}, {"bigpartlaid", "33"}, {"parts", "7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    if (c.damaged) {
      AppendRaw(dir + "/easync.journal", Damage(Event("sent", "parts", "9", "", "M-9", 0)) + "\n");
    }
    {
      Ledger first(dir);
      Open(first);
      for (int i = 0; i < c.settled; ++i) {
        const LedgerRequest material{"parts", std::to_string(1000 + i), "", {"M"}};
        ASSERT_TRUE(first.Sent(material, kLedgerT, false).ok());
        ASSERT_TRUE(first.Done(material.table, material.key, kLedgerT + 1).ok());
      }
      // What stays live: a bill in doubt, one accepted, one recorded, a
      // material in doubt, a write-back waiting.
      ASSERT_TRUE(first.Sent({"bigpartlaid", "31", "006", {"RK-31"}}, kLedgerT + 2, true).ok());
      ASSERT_TRUE(first.Sent({"bigpartlaid", "32", "006", {"RK-32"}}, kLedgerT + 3, true).ok());
      ASSERT_TRUE(first.Accepted({"bigpartlaid", "32", "006", {"RK-32"}}, kLedgerT + 4).ok());
      ASSERT_TRUE(first.Sent({"bigpartlaid", "33", "006", {"RK-33"}}, kLedgerT + 5, true).ok());
      ASSERT_TRUE(first.Accepted({"bigpartlaid", "33", "006", {"RK-33"}}, kLedgerT + 6).ok());
      ASSERT_TRUE(first.Done("bigpartlaid", "33", kLedgerT + 7).ok());
      ASSERT_TRUE(first.Sent({"parts", "6", "", {"M-6"}}, kLedgerT + 8, false).ok());
      ASSERT_TRUE(
          first.Wait({"parts", "7", "7", What::kMsg, "单位不存在", kLedgerT + 9}, true).ok());
    }
    const std::string path = dir + "/easync.journal";
    const std::vector<std::string> before = Dump(*Later(dir), docs);
    const std::size_t live = c.damaged ? 6 : 5;
    ASSERT_EQ(before.size(), live + 2);  // and the two counts
    struct stat old_st {};
    ASSERT_EQ(::stat(path.c_str(), &old_st), 0);

    Ledger next(dir);
    Open(next, kLedgerT + 10);
    struct stat new_st {};
    ASSERT_EQ(::stat(path.c_str(), &new_st), 0);
    EXPECT_EQ(new_st.st_ino != old_st.st_ino, c.rewritten);
    const std::string text = ReadAll(path);
    if (c.rewritten) {
      // The live lines and this run's "open" line.
      EXPECT_EQ(LineCount(text), live + 1) << text;
      EXPECT_EQ(text.find("parts\t1000\t"), std::string::npos);
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_GT(LineCount(text), static_cast<std::size_t>(2 * c.settled));
    }
    EXPECT_EQ(Dump(next, docs), before);
    std::vector<std::string> notes;
    EXPECT_EQ(Dump(*Later(dir, kLedgerT + 10, &notes), docs), before);
    EXPECT_EQ(notes.size(), c.damaged ? 1U : 0U);
  }
}

// A ledger linked elsewhere (a packaged layout may do that) stays a link when
// it is written anew: the file it leads to is replaced.
TEST_F(LedgerTest, ALinkedLedgerStaysALink) {
  const std::string dir = Dir("linked");
  fs::create_directory(dir + "/elsewhere");
  const std::string target = dir + "/elsewhere/journal";
  // A line saved with CR LF makes the opening run write the file anew.
  std::string crlf = Event("sent", "bigpartlaid", "31", "006", "RK-31", 0);
  crlf.insert(crlf.size() - 1, "\r");
  AppendRaw(target, crlf);
  const std::string path = dir + "/easync.journal";
  fs::create_symlink(target, path);

  Ledger ledger(dir);
  Open(ledger);
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(ReadAll(target).find('\r'), std::string::npos);
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_TRUE(ledger.CheckInPlace().ok()) << ledger.CheckInPlace().text();
  ASSERT_TRUE(ledger.Sent(kOther, kLedgerT + 1, true).ok());
  const auto later = Later(dir);
  EXPECT_EQ(BillText(later->Bill("006", "RK-31")), "in doubt by bigpartUse 2001 at +1");
}

// A line that is not an event is kept as it stands and holds the document it
// may name; an event line later in the file still counts.
TEST_F(LedgerTest, ADamagedLineIsKeptAndNamesItsDocument) {
  struct Case {
    const char* name;
    std::string line;   // line 2 of the file
    const char* table;  // what it may name
    const char* key;
  } cases[] = {
      // An event line whose checksum fails names its document in fields 2
      // and 3.
      {"event line", Damage(Event("sent", "bigpartlaid", "31", "006", "RK-31", 0)), "bigpartlaid",
       "31"},
      // A write-back line names its document in fields 1 and 2.
      {"write-back line", Damage(SealLine("W1", {"parts", "5", "5", "issync", "", "1700000000"})),
       "parts", "5"},
      // The key in its one form, so that "05" is held as "5".
      {"key with a leading zero", Damage(Event("sent", "parts", "05", "", "M-5", 0)), "parts", "5"},
      // A whole line of an event this version does not know is no event,
      // and must not be dropped.
      {"unknown event", WithoutLineFeed(Event("resolved", "bigpartlaid", "31", "006", "RK-31", 0)),
       "bigpartlaid", "31"},
      // A line that names nothing readable may name any document.
      {"garbage", "\x01garbage", "", ""},
  };
  const std::string first = Event("sent", "bigpartUse", "2001", "009", "DB-1", 0);
  const std::string third = Event("sent", "bigpartUse", "2002", "009", "DB-2", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    const std::string path = dir + "/easync.journal";
    AppendRaw(path, first + c.line + "\n" + third);

    std::vector<std::string> notes;
    const auto loaded = Later(dir, kLedgerT, &notes);
    const std::string table = *c.table == '\0' ? "?" : c.table;
    const std::string key = *c.key == '\0' ? "?" : c.key;
    EXPECT_THAT(notes, ElementsAre("kept damaged line 2 of " + path + ": it may name " + table +
                                   " " + key));
    ASSERT_EQ(loaded->damaged().size(), 1U);
    const DamagedLine& d = loaded->damaged()[0];
    EXPECT_EQ(d.number, 2U);
    EXPECT_EQ(d.raw, c.line);
    EXPECT_EQ(d.file, path);
    EXPECT_EQ(d.table, c.table);
    EXPECT_EQ(d.key, c.key);
    EXPECT_NE(loaded->Bill("009", "DB-1"), nullptr);
    EXPECT_NE(loaded->Bill("009", "DB-2"), nullptr);
    const bool names_any = *c.table == '\0';
    EXPECT_EQ(loaded->DamagedFor("PARTS", "7").size(), names_any ? 1U : 0U);
    if (!names_any) {
      EXPECT_EQ(loaded->DamagedFor(c.table, c.key).size(), 1U);
    }

    // Opened, the file is written anew with the line still in it, and the
    // line is reported where it now stands.
    Ledger ledger(dir);
    Open(ledger);
    ASSERT_EQ(ledger.damaged().size(), 1U);
    const std::string text = ReadAll(path);
    EXPECT_EQ(ledger.damaged()[0].file, path);
    EXPECT_EQ(ledger.damaged()[0].number, LineNumberOf(text, c.line)) << text;
    ASSERT_EQ(Later(dir)->damaged().size(), 1U);
    EXPECT_EQ(Later(dir)->damaged()[0].raw, c.line);

    // The document's outcome recorded settles the line, in this run and the
    // next; a line that names nothing stays for an operator.
    ASSERT_TRUE(ledger.Done(names_any ? "parts" : c.table, names_any ? "7" : c.key, kLedgerT).ok());
    EXPECT_EQ(ledger.damaged().size(), names_any ? 1U : 0U);
    EXPECT_EQ(Later(dir)->damaged().size(), names_any ? 1U : 0U);
  }
}

// An operator's finding (easyncctl resolve): held bills become accepted,
// absent ones are forgotten, a material held stays for its write-back, the
// damaged lines named go from the file; the finding itself is kept, in this
// run and the next, and still appended to afterwards.
TEST_F(LedgerTest, AResolutionSettlesWhatItNamesAndIsKept) {
  const LedgerRequest rk31{"bigpartlaid", "31", "006", {"RK-31"}};
  const LedgerRequest rk32{"bigpartlaid", "31", "006", {"RK-32"}};
  struct Case {
    const char* name;
    bool held;
    std::vector<LedgerRequest> bills;
    const char* rk31;
    const char* rk32;
    const char* material;
    std::size_t in_doubt;
  } cases[] = {
      {"held",
       true,
       {rk31, rk32},
       "accepted by bigpartlaid 31 at +5",
       "accepted by bigpartlaid 31 at +5",
       "M-5",
       1},
      {"absent", false, {rk31, rk32}, "unknown", "unknown", "M-5", 1},
      // One bill of the two (--bill): the other stays in doubt.
      {"one bill held",
       true,
       {rk32},
       "in doubt by bigpartlaid 31 at +0",
       "accepted by bigpartlaid 31 at +5",
       "M-5",
       2},
      // A material held waits for its outcome's write-back; absent, it goes.
      {"material held",
       true,
       {kMaterial},
       "in doubt by bigpartlaid 31 at +0",
       "in doubt by bigpartlaid 31 at +0",
       "M-5",
       3},
      {"material absent",
       false,
       {kMaterial},
       "in doubt by bigpartlaid 31 at +0",
       "in doubt by bigpartlaid 31 at +0",
       "none",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    Ledger ledger(dir);
    Open(ledger);
    ASSERT_TRUE(ledger.Sent(kReceipts, kT, true).ok());
    ASSERT_TRUE(ledger.Sent(kMaterial, kT, false).ok());
    const Resolution r{"bigpartlaid",         "31",           c.held ? "held" : "absent",
                       "bill type 006 RK-31", "alice\tsmith", kT + 5};
    ASSERT_TRUE(ledger.Resolve(r, c.held, c.bills, {}).ok());
    const auto later = Later(dir);
    for (const Ledger* l : {&ledger, later.get()}) {
      EXPECT_EQ(BillText(l->Bill("006", "RK-31")), c.rk31);
      EXPECT_EQ(BillText(l->Bill("006", "RK-32")), c.rk32);
      const MaterialState* m = l->Material("parts", "5");
      EXPECT_EQ(m == nullptr ? "none" : m->number, c.material);
      EXPECT_EQ(l->InDoubtCount(), c.in_doubt);
      EXPECT_THAT(l->resolutions(), ElementsAre(r));
    }
    // Compacted by the next run that opens it, the finding stays.
    Ledger next(dir);
    Open(next, kT + 10);
    EXPECT_THAT(next.resolutions(), ElementsAre(r));
  }
}

TEST_F(LedgerTest, AResolutionRemovesTheDamagedLinesItNames) {
  const std::string dir = Dir("damaged");
  const std::string path = dir + "/easync.journal";
  const std::string mine = Damage(Event("sent", "bigpartUse", "2001", "100", "LY-1", 0));
  const std::string other = Damage(Event("sent", "bigpartUse", "2002", "009", "DB-1", 0));
  AppendRaw(path,
            mine + "\n" + other + "\n" + Event("sent", "bigpartlaid", "31", "006", "RK-31", 1));
  Ledger ledger(dir);
  Open(ledger);
  const auto named = ledger.DamagedFor("bigpartUse", "2001");
  ASSERT_EQ(named.size(), 1U);
  const Resolution r{"bigpartUse", "2001", "absent", "damaged line 1", "bob", kT + 5};
  ASSERT_TRUE(ledger.Resolve(r, false, {}, {named.front()->number}).ok());
  ASSERT_EQ(ledger.damaged().size(), 1U);
  EXPECT_EQ(ledger.damaged()[0].raw, other);
  std::string text = ReadAll(path);
  EXPECT_EQ(text.find(mine), std::string::npos) << text;
  EXPECT_NE(text.find(other), std::string::npos) << text;
  // The file written anew is the one appended to from now on.
  ASSERT_TRUE(ledger.CheckInPlace().ok());
  ASSERT_TRUE(ledger.Sent({"bigpartUse", "2001", "100", {"LY-1"}}, kT + 6, true).ok());
  const auto later = Later(dir);
  EXPECT_EQ(later->damaged().size(), 1U);
  EXPECT_EQ(later->DamagedFor("bigpartUse", "2001").size(), 0U);
  EXPECT_EQ(BillText(later->Bill("100", "LY-1")), "in doubt by bigpartUse 2001 at +6");
  EXPECT_EQ(BillText(later->Bill("006", "RK-31")), "in doubt by bigpartlaid 31 at +1");
  EXPECT_THAT(later->resolutions(), ElementsAre(r));
}

TEST_F(LedgerTest, ResolutionsAreForgottenAfterTheRetention) {
  const std::string dir = Dir("retention");
  {
    Ledger first(dir, 1);
    Open(first);
    ASSERT_TRUE(
        first.Resolve({"parts", "5", "held", "material M-5", "carol", kT}, true, {}, {}).ok());
  }
  EXPECT_EQ(Later(dir, kT + kDay)->resolutions().size(), 1U);
  Ledger next(dir, 1);
  Open(next, kT + 2 * kDay);
  EXPECT_THAT(next.resolutions(), IsEmpty());
  EXPECT_EQ(ReadAll(next.path()).find("carol"), std::string::npos);
}

// The last line of the file, as a crash may leave it: cut short (ignored and
// said so), or whole but for its line feed, or saved with CR LF (both count).
// Either way the lines appended after it are whole.
TEST_F(LedgerTest, TheLastLineAsACrashLeavesIt) {
  const std::string tail = Event("sent", "bigpartlaid", "31", "006", "RK-31", 0);
  std::string crlf = tail;
  crlf.insert(crlf.size() - 1, "\r");
  struct Case {
    const char* name;
    std::string last;  // the bytes the file ends in
    bool counts;       // RK-31 is known
    const char* note;  // the note of Load ("" none)
  } cases[] = {
      // An append cut short is no event, and not a damaged line either.
      {"torn", tail.substr(0, 17), false, " (17 bytes)"},
      // Only the line feed lost: the checksum says the line is whole.
      {"no line feed", tail.substr(0, tail.size() - 1), true, ""},
      // Saved by an editor: the same line, written back with LF.
      {"CR LF", crlf, true, ""},
  };
  const std::string first = Event("sent", "bigpartUse", "2001", "009", "DB-1", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    const std::string path = dir + "/easync.journal";
    AppendRaw(path, first + c.last);
    std::vector<std::string> notes;
    const auto loaded = Later(dir, kLedgerT, &notes);
    if (*c.note != '\0') {
      EXPECT_THAT(notes, ElementsAre("ignored the torn last line 2 of " + path + c.note));
    } else {
      EXPECT_THAT(notes, IsEmpty());
    }
    EXPECT_THAT(loaded->damaged(), IsEmpty());
    EXPECT_EQ(loaded->Bill("006", "RK-31") != nullptr, c.counts);

    Ledger ledger(dir);
    Open(ledger);
    ASSERT_TRUE(ledger.Sent(kMaterial, kLedgerT + 1, false).ok());
    notes.clear();
    const auto later = Later(dir, kLedgerT, &notes);
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_THAT(later->damaged(), IsEmpty());
    EXPECT_NE(later->Bill("009", "DB-1"), nullptr);
    EXPECT_EQ(later->Bill("006", "RK-31") != nullptr, c.counts);
    EXPECT_NE(later->Material("parts", "5"), nullptr);
    EXPECT_EQ(ReadAll(path).find('\r'), std::string::npos);
  }
}

// Texts of a waiting write-back come back byte for byte; Chinese stays
// readable in the file.
TEST_F(LedgerTest, WaitingTextsComeBackByteForByte) {
  const std::vector<WaitingWrite> awkward = {
      {"parts", "12", "12", What::kIssync, "", kLedgerT + 1},
      {"bigpartUse", "2001", "2001", What::kMsg, "库存不足\tline two\nline three\r\n",
       kLedgerT + 2},
      {"bigPartRefund", "4001", "4001", What::kMsg, "100% sure %41 %%",
       kLedgerT + 3},  // decoded once
      {"parts", "13", "13", What::kMsg, "bad \xFF\xFE bytes, \xE4\xB8 cut, NUL \0 DEL \x7F"s,
       kLedgerT + 4},
      {"parts", "14", "14", What::kMsg, "", kLedgerT + 5},  // an empty text is a text
      {"tab\tname", "key with blanks", "key with blanks", What::kMsg, "msg=issync=1\t0badc0de",
       kLedgerT + 6},
  };
  const std::string dir = Dir("awkward");
  Ledger ledger(dir);
  Open(ledger);
  for (const WaitingWrite& w : awkward) ASSERT_TRUE(ledger.Wait(w, true).ok());
  std::vector<std::string> want;
  for (const WaitingWrite& w : awkward) want.push_back(WaitText(w));
  std::vector<std::string> back;
  const auto later = Later(dir);
  for (const WaitingWrite* w : later->WaitingWrites()) back.push_back(WaitText(*w));
  EXPECT_EQ(back, want);
  const std::string text = ReadAll(ledger.path());
  EXPECT_EQ(LineCount(text), awkward.size() + 1);  // and the "open" line
  EXPECT_THAT(text, HasSubstr("库存不足%09line two%0Aline three%0D%0A"));
  EXPECT_EQ(fs::status(ledger.path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Looked up by the document, in any case and with leading zeros.
  ASSERT_NE(ledger.Waiting("BIGPARTUSE", "02001"), nullptr);
  EXPECT_EQ(*ledger.Waiting("BIGPARTUSE", "02001"), awkward[1]);
  EXPECT_EQ(ledger.Waiting("bigpartUse", "20010"), nullptr);
  EXPECT_EQ(ledger.Waiting("parts", "2001"), nullptr);
}

// The pending file of an earlier version is read with the ledger, folded into
// it by the first run that opens it, and removed; its damaged lines move
// along, its torn last line is said and dropped.
TEST_F(LedgerTest, AnOldPendingFileIsFoldedIn) {
  const std::vector<PendingWrite> entries = {
      {"parts", "12", PendingWrite::What::kIssync, ""},
      {"bigpartUse", "02001", PendingWrite::What::kMsg, "库存不足\tline two\nline three\r\n"},
      {"parts", "13", PendingWrite::What::kMsg, "bad \xFF\xFE bytes, NUL \0 DEL \x7F"s},
  };
  std::vector<WaitingWrite> want;
  for (const PendingWrite& p : entries) {
    want.push_back({p.table, CanonicalKey(p.key), p.key,
                    p.what == PendingWrite::What::kIssync ? What::kIssync : What::kMsg, p.msg, 0});
  }
  const std::string dir = Dir("legacy");
  const std::string legacy = dir + "/easync.pending";
  std::string text;
  for (const PendingWrite& p : entries) text += PendingLine(p);
  const std::string damaged =
      Damage(PendingLine({"parts", "101", PendingWrite::What::kIssync, ""}));
  text += damaged + "\n" + PendingLine(entries[0]).substr(0, 9);
  AppendRaw(legacy, text);
  // The ledger already holds a write-back of its own.
  const WaitingWrite own{"bigpartlaid", "31", "31", What::kIssync, "", kLedgerT};
  AppendRaw(dir + "/easync.journal",
            SealLine("W1", {own.table, own.key, own.record_id, "issync", "", "1700000000"}));
  want.push_back(own);

  const auto values = [](const Ledger& l) {
    std::vector<WaitingWrite> out;
    for (const WaitingWrite* w : l.WaitingWrites()) out.push_back(*w);
    return out;
  };
  // Only showing: both files read, nothing written.
  std::vector<std::string> notes;
  const auto shown = Later(dir, kLedgerT, &notes);
  EXPECT_THAT(values(*shown), UnorderedElementsAreArray(want));
  EXPECT_THAT(notes, ElementsAre("ignored the torn last line 5 of " + legacy + " (9 bytes)"));
  ASSERT_EQ(shown->damaged().size(), 1U);
  EXPECT_EQ(shown->damaged()[0].file, legacy);
  EXPECT_EQ(shown->damaged()[0].number, 4U);
  EXPECT_EQ(shown->damaged()[0].table, "parts");
  EXPECT_EQ(shown->damaged()[0].key, "101");
  EXPECT_EQ(shown->DamagedFor("PARTS", "0101").size(), 1U);
  EXPECT_EQ(ReadAll(legacy), text);

  Ledger ledger(dir);
  Open(ledger);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_THAT(values(ledger), UnorderedElementsAreArray(want));
  ASSERT_EQ(ledger.damaged().size(), 1U);
  EXPECT_EQ(ledger.damaged()[0].file, ledger.path());
  EXPECT_EQ(ledger.damaged()[0].number, LineNumberOf(ReadAll(ledger.path()), damaged));
  notes.clear();
  const auto later = Later(dir, kLedgerT, &notes);
  EXPECT_THAT(values(*later), UnorderedElementsAreArray(want));
  ASSERT_EQ(later->damaged().size(), 1U);
  EXPECT_EQ(later->damaged()[0].raw, damaged);
  EXPECT_EQ(later->damaged()[0].key, "101");
  EXPECT_THAT(notes, ElementsAre(HasSubstr("kept damaged line")));
}

// A run whose files cannot be read or written learns it at Load or Open,
// with the file named, and writes nothing.
TEST_F(LedgerTest, FilesThatCannotBeUsedAreNamed) {
  struct Case {
    const char* name;
    void (*make)(const std::string& dir);
    const char* file;  // the file named, in the runtime directory
    const char* err;   // after the path, from Load and Open alike
  } cases[] = {
      // A directory where the ledger should be.
      {"ledger is a directory",
       [](const std::string& dir) { fs::create_directory(dir + "/easync.journal"); },
       "easync.journal", " is not a regular file (a directory)"},
      // A FIFO would block a reader until a writer came: refused at once.
      {"ledger is a FIFO",
       [](const std::string& dir) {
         ASSERT_EQ(::mkfifo((dir + "/easync.journal").c_str(), 0600), 0);
       },
       "easync.journal", " is not a regular file (a FIFO)"},
      // The old pending file cannot be read: its outcomes would be lost.
      {"old pending file is a directory",
       [](const std::string& dir) { fs::create_directory(dir + "/easync.pending"); },
       "easync.pending", " is not a regular file (a directory)"},
      {"old pending file is a FIFO",
       [](const std::string& dir) {
         ASSERT_EQ(::mkfifo((dir + "/easync.pending").c_str(), 0600), 0);
       },
       "easync.pending", " is not a regular file (a FIFO)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    c.make(dir);
    const std::string path = dir + "/" + c.file;
    Ledger ledger(dir);
    base::Result<std::vector<std::string>> loaded = ledger.Load(kLedgerT);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text(), path + c.err);
    base::Result<std::vector<std::string>> opened = ledger.Open(kLedgerT);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), path + c.err);
    EXPECT_FALSE(fs::is_regular_file(dir + "/easync.journal"));
    EXPECT_FALSE(ledger.Sent(kReceipt, kLedgerT, true).ok());
  }

  // A runtime directory that is not there: nothing to read, nothing can be
  // written.
  const std::string missing = root_ + "/missing";
  Ledger nowhere(missing);
  base::Result<std::vector<std::string>> none = nowhere.Load(kLedgerT);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(nowhere.InDoubtCount(), 0U);
  base::Result<std::vector<std::string>> opened = nowhere.Open(kLedgerT);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), "journal " + nowhere.path() + ": open " + nowhere.path() +
                                       ": No such file or directory");
  EXPECT_EQ(nowhere.Sent(kReceipt, kLedgerT, true).text(),
            "the journal " + nowhere.path() + " was removed or replaced during the run");
  EXPECT_EQ(nowhere.Bill("006", "RK-31"), nullptr);
}

// The file open for appending must be the one at the path: a ledger removed,
// replaced or moved away during the run is noticed before the next request,
// which is then not recorded.
TEST_F(LedgerTest, CheckInPlaceNoticesARemovedOrReplacedFile) {
  struct Case {
    const char* name;
    void (*change)(const std::string& dir);
    bool in_place;
  } cases[] = {
      // Nothing changed: a false alarm would stop every run.
      {"untouched", [](const std::string&) {}, true},
      // Appended to by someone else, the file is still the same.
      {"appended to", [](const std::string& dir) { AppendRaw(dir + "/easync.journal", "x\n"); },
       true},
      // Removed: what is appended would be lost with it.
      {"removed", [](const std::string& dir) { fs::remove(dir + "/easync.journal"); }, false},
      // Replaced by another file (a restored backup, an editor's save).
      {"replaced",
       [](const std::string& dir) {
         AppendRaw(dir + "/other", "");
         fs::rename(dir + "/other", dir + "/easync.journal");
       },
       false},
      // The runtime directory renamed under the run.
      {"directory renamed", [](const std::string& dir) { fs::rename(dir, dir + "-moved"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    Ledger ledger(dir);
    Open(ledger);
    ASSERT_TRUE(ledger.CheckInPlace().ok());
    c.change(dir);
    const std::string want =
        c.in_place ? ""
                   : "the journal " + ledger.path() + " was removed or replaced during the run";
    EXPECT_EQ(ledger.CheckInPlace().text(), want);
    EXPECT_EQ(ledger.Sent(kReceipt, kLedgerT, true).text(), want);
    EXPECT_EQ(ledger.Bill("006", "RK-31") != nullptr, c.in_place);
    EXPECT_EQ(ledger.InDoubtCount(), c.in_place ? 1U : 0U);
  }
}

}  // namespace
}  // namespace synceas
