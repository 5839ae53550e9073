// The gate over a ledger prepared on disk: which requests go out, which are
// left out, blocked or held, and what the operator is told.

#include "synceas/gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "synceas/record_line.h"

namespace synceas {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Way = Passage::Way;

constexpr int64_t kT = 1'700'000'000;

const char* WayName(Way w) {
  switch (w) {
    case Way::kSend:
      return "send";
    case Way::kLeaveOut:
      return "leave out";
    case Way::kBlock:
      return "block";
    case Way::kHold:
      return "hold";
  }
  return "?";
}

// The line with one digit of its checksum changed.
std::string Damaged(std::string line) {
  line.pop_back();  // its line feed
  line.back() = line.back() == '0' ? '1' : '0';
  return line + "\n";
}

class GateTest : public ::testing::Test {
 protected:
  // A ledger that knows:
  //   bigpartlaid 31   RK-31 accepted, the document recorded
  //   bigpartlaid 32   RK-40 in doubt
  //   bigpartlaid 34   RK-34 accepted, the document not yet recorded
  //   bigpartUse 2001  DB-1 accepted, its write-back waiting
  //   parts 5          material M-5 in doubt
  //   parts 6          material M-6 accepted, its write-back waiting
  //   bigpartlaid 33   named by damaged line 1
  //   parts 7          named by damaged line 2
  void SetUp() override {
    char pattern[] = "/tmp/easync-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string t = std::to_string(kT);
    std::ofstream(dir_ + "/easync.journal", std::ios::binary)
        << Damaged(SealLine("J1", {"sent", "bigpartlaid", "33", "006", "RK-33", t}))
        << Damaged(SealLine("J1", {"sent", "parts", "7", "", "M-7", t}));
    ledger_ = std::make_unique<Ledger>(dir_);
    base::Result<std::vector<std::string>> opened = ledger_->Open(kT);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    ASSERT_EQ(ledger_->damaged().size(), 2U);

    const LedgerRequest recorded{"bigpartlaid", "31", "006", {"RK-31"}};
    ASSERT_TRUE(ledger_->Sent(recorded, kT, true).ok());
    ASSERT_TRUE(ledger_->Accepted(recorded, kT).ok());
    ASSERT_TRUE(ledger_->Done("bigpartlaid", "31", kT).ok());
    ASSERT_TRUE(ledger_->Sent({"bigpartlaid", "32", "006", {"RK-40"}}, kT, true).ok());
    const LedgerRequest accepted{"bigpartlaid", "34", "006", {"RK-34"}};
    ASSERT_TRUE(ledger_->Sent(accepted, kT, true).ok());
    ASSERT_TRUE(ledger_->Accepted(accepted, kT).ok());
    const LedgerRequest waiting{"bigpartUse", "2001", "009", {"DB-1"}};
    ASSERT_TRUE(ledger_->Sent(waiting, kT, true).ok());
    ASSERT_TRUE(ledger_->Accepted(waiting, kT).ok());
    ASSERT_TRUE(
        ledger_->Wait({"bigpartUse", "2001", "2001", WaitingWrite::What::kIssync, "", kT}, true)
            .ok());
    ASSERT_TRUE(ledger_->Sent({"parts", "5", "", {"M-5"}}, kT, false).ok());
    ASSERT_TRUE(ledger_->Sent({"parts", "6", "", {"M-6"}}, kT, false).ok());
    ASSERT_TRUE(ledger_->Wait({"parts", "6", "6", WaitingWrite::What::kIssync, "", kT}, true).ok());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
  std::unique_ptr<Ledger> ledger_;
};

TEST_F(GateTest, JudgesEachRequestByWhatTheLedgerKnows) {
  const GateFacts plain;
  const GateFacts force{.force = true};
  const GateFacts synchronised{.synchronised = true};
  const GateFacts forced_synchronised{.force = true, .synchronised = true};
  struct Case {
    const char* name;
    LedgerRequest r;
    GateFacts facts;
    Way way;
    std::vector<std::string> numbers;   // sent
    std::vector<std::string> left_out;  // left out as accepted before
    std::vector<std::string> why;       // what the operator is told names these
  } cases[] = {
      // Materials.
      // A material in doubt is sent again by design.
      {"material in doubt", {"parts", "5", "", {"M-5"}}, plain, Way::kSend, {"M-5"}, {}, {}},
      {"material never sent", {"parts", "8", "", {"M-8"}}, plain, Way::kSend, {"M-8"}, {}, {}},
      // The ERP holds it; only the write-back is missing: never sent again,
      // not even forced.
      {"material waiting for its write-back",
       {"parts", "6", "", {"M-6"}},
       plain,
       Way::kHold,
       {},
       {},
       {"parts 6 was accepted by the ERP and its write-back waits in " + dir_ + "/easync.journal"}},
      {"material waiting, forced",
       {"parts", "6", "", {"M-6"}},
       force,
       Way::kHold,
       {},
       {},
       {"parts 6"}},
      // The document in another spelling is the same document.
      {"material waiting, named in another case and with a zero",
       {"PARTS", "06", "", {"M-6"}},
       plain,
       Way::kHold,
       {},
       {},
       {"parts 6"}},
      // A damaged line that may name it: held, as a material has no doubt of
      // its own to block on; forced, it goes.
      {"material named by a damaged line",
       {"parts", "7", "", {"M-7"}},
       plain,
       Way::kHold,
       {},
       {},
       {"damaged line 2 of " + dir_ + "/easync.journal may name parts 7"}},
      {"material named by a damaged line, forced",
       {"parts", "7", "", {"M-7"}},
       force,
       Way::kSend,
       {"M-7"},
       {},
       {}},
      // A synchronised material is the batch's business, not the gate's.
      {"material synchronised",
       {"parts", "8", "", {"M-8"}},
       synchronised,
       Way::kSend,
       {"M-8"},
       {},
       {}},

      // Bills.
      {"bill never sent",
       {"bigpartlaid", "50", "006", {"RK-50"}},
       plain,
       Way::kSend,
       {"RK-50"},
       {},
       {}},
      // The ERP holds the bill, whichever document sent it.
      {"bill accepted by another document",
       {"bigpartUse", "3001", "006", {"RK-31"}},
       plain,
       Way::kLeaveOut,
       {},
       {"RK-31"},
       {"accepted by the ERP before", "006", "RK-31", "bigpartlaid 31"}},
      {"bill accepted by another document, forced",
       {"bigpartUse", "3001", "006", {"RK-31"}},
       force,
       Way::kSend,
       {"RK-31"},
       {},
       {}},
      // A bill is known by its type and number together.
      {"same number, another bill type",
       {"bigpartUse", "3001", "007", {"RK-31"}},
       plain,
       Way::kSend,
       {"RK-31"},
       {},
       {}},
      // Of several bills, only those the ERP does not hold go out.
      {"several bills, one accepted",
       {"bigpartUse", "3001", "006", {"RK-50", "RK-31", "RK-51"}},
       plain,
       Way::kSend,
       {"RK-50", "RK-51"},
       {"RK-31"},
       {}},
      // A retry of the document itself leaves out what it got accepted.
      {"retry of a document with an accepted bill",
       {"bigpartlaid", "34", "006", {"RK-34", "RK-35"}},
       plain,
       Way::kSend,
       {"RK-35"},
       {"RK-34"},
       {}},
      // A bill in doubt is sent by no document without force; the operator
      // learns which bill and which document sent it.
      {"bill in doubt, another document",
       {"bigpartUse", "3001", "006", {"RK-50", "RK-40"}},
       plain,
       Way::kBlock,
       {},
       {},
       {"006", "RK-40", "bigpartlaid 32"}},
      {"bill in doubt, forced",
       {"bigpartUse", "3001", "006", {"RK-50", "RK-40"}},
       force,
       Way::kSend,
       {"RK-50", "RK-40"},
       {},
       {}},
      // Any bill in doubt blocks the whole document, another bill of it too.
      {"another bill of a document in doubt",
       {"bigpartlaid", "32", "006", {"RK-41"}},
       plain,
       Way::kBlock,
       {},
       {},
       {"006", "RK-40", "bigpartlaid 32"}},
      {"document in doubt, named in another case and with a zero",
       {"BigPartLaid", "032", "006", {"RK-41"}},
       plain,
       Way::kBlock,
       {},
       {},
       {"006", "RK-40", "bigpartlaid 32"}},
      // The document itself, before it is read, is blocked as well.
      {"document in doubt, no numbers yet",
       {"bigpartlaid", "32", "006", {}},
       plain,
       Way::kBlock,
       {},
       {},
       {"RK-40"}},
      {"document with nothing known, no numbers yet",
       {"bigpartlaid", "50", "006", {}},
       plain,
       Way::kSend,
       {},
       {},
       {}},
      // issync = 1 already: nothing to do unless the operator insists.
      {"document synchronised",
       {"bigpartlaid", "50", "006", {"RK-50"}},
       synchronised,
       Way::kLeaveOut,
       {},
       {},
       {"bigpartlaid 50 is marked synchronised already"}},
      {"document synchronised, forced",
       {"bigpartlaid", "50", "006", {"RK-50"}},
       forced_synchronised,
       Way::kSend,
       {"RK-50"},
       {},
       {}},
      // A bill's document whose write-back waits: held, even forced.
      {"bill waiting for its write-back, forced",
       {"bigpartUse", "2001", "009", {"DB-1"}},
       force,
       Way::kHold,
       {},
       {},
       {"bigpartUse 2001 was accepted by the ERP and its write-back waits"}},
      // A damaged line that may name the document blocks its bills.
      {"bill named by a damaged line",
       {"bigpartlaid", "33", "006", {"RK-33"}},
       plain,
       Way::kBlock,
       {},
       {},
       {"damaged line 1 of " + dir_ + "/easync.journal may name bigpartlaid 33"}},
      {"bill named by a damaged line, forced",
       {"bigpartlaid", "33", "006", {"RK-33"}},
       force,
       Way::kSend,
       {"RK-33"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Passage p = Judge(*ledger_, c.r, c.facts);
    EXPECT_EQ(p.way, c.way) << WayName(p.way) << ": " << p.why;
    EXPECT_EQ(p.numbers, c.numbers);
    EXPECT_EQ(p.left_out, c.left_out);
    // Bills left out are named, with the document that got them accepted.
    for (const std::string& n : c.left_out) {
      EXPECT_THAT(p.accepted, HasSubstr(n));
      EXPECT_THAT(p.accepted, HasSubstr(ledger_->Bill(c.r.bill_type, n)->table));
    }
    if (c.left_out.empty()) {
      EXPECT_EQ(p.accepted, "");
    }
    if (c.way == Way::kSend) {
      EXPECT_EQ(p.why, "");
    } else {
      for (const std::string& piece : c.why) EXPECT_THAT(p.why, HasSubstr(piece));
      EXPECT_NE(p.why, "");
    }
  }
}

// A ledger line that names nothing readable may name any document: every
// bill is blocked, every material held, until an operator settles it.
TEST_F(GateTest, ADamagedLineThatNamesNothingStopsEveryDocument) {
  const std::string path = dir_ + "/easync.journal";
  base::Result<std::string> text = base::ReadRegularFile(path);
  ASSERT_TRUE(text.ok()) << text.error().text();
  const auto line = std::count(text->begin(), text->end(), '\n') + 1;  // the line appended
  std::ofstream(path, std::ios::binary | std::ios::app) << "\x01garbage\n";
  Ledger later(dir_);
  ASSERT_TRUE(later.Load(kT).ok());
  struct Case {
    const char* name;
    LedgerRequest r;
    Way way;
  } cases[] = {
      // A bill no line names is blocked all the same.
      {"bill", {"bigpartlaid", "50", "006", {"RK-50"}}, Way::kBlock},
      // A material is held rather than blocked.
      {"material", {"parts", "8", "", {"M-8"}}, Way::kHold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Passage p = Judge(later, c.r, {});
    EXPECT_EQ(p.way, c.way) << WayName(p.way);
    EXPECT_THAT(p.why, HasSubstr("damaged line " + std::to_string(line) + " of " + path));
    EXPECT_TRUE(p.numbers.empty());
    EXPECT_EQ(Judge(later, c.r, {.force = true}).way, Way::kSend);
  }
}

// The commands an operator is told to run name the document by the kind
// that reads it as the ledger keys it.
TEST(LookupThenResolveTest, NamesTheKindOfTheDocument) {
  struct Case {
    const char* table;
    const char* key;
    const char* bill_type;
    const char* want;
  } cases[] = {
      // An issue's own bill and its zero-stock receipts: kind 2.
      {"bigpartUse", "2001", "100",
       "easyncctl lookup 2 2001, then easyncctl resolve 2 2001 held "
       "or absent"},
      {"bigpartUse", "2001", "006",
       "easyncctl lookup 2 2001, then easyncctl resolve 2 2001 held "
       "or absent"},
      // A transfer-issue bill of the same table: kind 7.
      {"bigpartUse", "2002", "009",
       "easyncctl lookup 7 2002, then easyncctl resolve 7 2002 held "
       "or absent"},
      // A return is keyed by its own id (kind 10), not its issue form (3);
      // the table's case does not matter.
      {"BIGPARTQUIT", "3001", "100",
       "easyncctl lookup 10 3001, then easyncctl resolve 10 3001 "
       "held or absent"},
      {"bigparttransfer", "6001", "008",
       "easyncctl lookup 6 6001, then easyncctl resolve 6 6001 "
       "held or absent"},
      {"parts", "101", "", "easyncctl lookup 5 101, then easyncctl resolve 5 101 held or absent"},
      // A damaged line that names nothing readable.
      {"", "", "", "easyncctl lookup KIND KEY, then easyncctl resolve KIND KEY held or absent"},
      {"elsewhere", "9", "",
       "easyncctl lookup KIND 9, then easyncctl resolve KIND 9 held or "
       "absent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupThenResolve(c.table, c.key, c.bill_type), c.want) << c.table << " " << c.key;
  }
}

TEST(DescribeBillTest, NamesABillOrAMaterial) {
  EXPECT_EQ(DescribeBill("006", "LY-RK"), "bill type 006 LY-RK");
  EXPECT_EQ(DescribeBill("", "M-101"), "material M-101");
}

}  // namespace
}  // namespace synceas
