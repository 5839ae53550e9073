// The branches of a document's outcome against a fake engine: what is written
// back, in which transaction steps, what is kept pending, what the journal
// keeps, and when the Outcomes stop the run. The same module runs against
// MariaDB in tests/integration/synceas_outcome_test.cc.

#include "synceas/outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "db/column_limit.h"
#include "synceas/msg_fitter.h"
#include "synceas/record_line.h"
#include "synceas/test_engine.h"
#include "synceas/test_rows.h"

namespace synceas {
namespace {

namespace fs = std::filesystem;
using synceas::testing::FakeEngine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using State = JournalEntry::State;
using What = PendingWrite::What;

constexpr int64_t kNow = 1'700'000'000;

const std::string kIssync5 = "Exec update parts set issync = 1 where id =? ['5']";
const JournalBill kMaterial5{"parts", "5", "", "M-5"};

std::string ReadAll(const std::string& path) {
  base::Result<std::string> text = base::ReadRegularFile(path);
  return text.ok() ? *text : text.error().text();
}

// One run's outcome module on a fake engine, over the files of `dir`.
struct World {
  explicit World(const std::string& dir)
      : pending(dir),
        journal(dir),
        outcomes(engine, log, sink, pending, journal, nullptr, [] { return kNow; }) {}

  std::string Out() const { return sink.Text(base::Sink::kOut); }

  FakeEngine engine;
  logging::MemoryLog log;
  base::Sink sink;
  PendingFile pending;
  Journal journal;
  Outcomes outcomes;
};

class OutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/easync-outcome-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A runtime directory of its own for one case.
  std::string Dir(const std::string& name) {
    std::string dir = dir_ + "/" + name;
    fs::create_directory(dir);
    return dir;
  }

  // A run that opened the journal and replayed the pending file, its calls
  // cleared.
  static std::unique_ptr<World> Start(const std::string& dir) {
    auto run = std::make_unique<World>(dir);
    base::Result<ReplayReport> opened = run->outcomes.Open();
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    run->engine.ClearCalls();
    return run;
  }

  // What a later run reads back from the files.
  static std::vector<JournalEntry> JournalOf(const std::string& dir) {
    Journal later(dir);
    base::Result<std::vector<std::string>> notes = later.Load();
    EXPECT_TRUE(notes.ok()) << notes.error().text();
    if (notes.ok()) {
      EXPECT_THAT(*notes, IsEmpty());
    }
    return later.entries();
  }
  static std::vector<PendingWrite> PendingOf(const std::string& dir) {
    PendingFile later(dir);
    base::Result<PendingLoad> loaded = later.Load();
    EXPECT_TRUE(loaded.ok()) << loaded.error().text();
    if (!loaded.ok()) return {};
    EXPECT_THAT(loaded->damaged, IsEmpty());
    return loaded->entries;
  }

  std::string dir_;
};

// An accepted material: the write-back's steps, and where the outcome ends.
TEST_F(OutcomeTest, AnAcceptedDocumentIsWrittenBackOrKeptPending) {
  const std::vector<PendingWrite> kept5 = {{"parts", "5", What::kIssync, ""}};
  struct Case {
    const char* name;
    const char* begin_err;   // null: each step works
    const char* exec_err;    // null: each step works
    const char* commit_err;  // null: each step works
    std::vector<std::string> calls;
    const char* err;  // "" for success
    std::vector<PendingWrite> pending;
    bool settled;     // the journal holds nothing of the document afterwards
    const char* log;  // a line the log holds; null: no ERROR line
  } cases[] = {
      // The plain path: one transaction, committed, and the journal settled.
      {"works",
       nullptr,
       nullptr,
       nullptr,
       {"Begin", kIssync5, "Commit", "Close"},
       "",
       {},
       true,
       nullptr},
      // A failed begin must not lose the write-back: the statement takes
      // effect on its own and the commit has nothing to do.
      {"begin fails",
       "no transaction",
       nullptr,
       nullptr,
       {"Begin", kIssync5, "Commit", "Close"},
       "",
       {},
       true,
       "ERROR tx.Begin 事务启动失败__error: no transaction\n"},
      // The table refuses the update: rolled back, kept pending, the error
      // returned, and the journal settled (the pending file now holds it).
      {"statement fails",
       nullptr,
       "issync",
       nullptr,
       {"Begin", kIssync5, "Rollback", "Close"},
       "write-back to parts failed for id 5: write-back refused",
       kept5,
       true,
       "ERROR EASBillSync write-back err write-back to parts failed for id 5: write-back "
       "refused\n"},
      // The commit fails after the statement worked: the same as a refused
      // statement, not taken for a success.
      {"commit fails",
       nullptr,
       nullptr,
       "lost connection",
       {"Begin", kIssync5, "Commit", "Close"},
       "write-back to parts failed for id 5: lost connection",
       kept5,
       true,
       "ERROR EASBillSync write-back err write-back to parts failed for id 5: lost connection\n"},
      // Neither a transaction nor the statement: still kept pending.
      {"begin and statement fail",
       "no transaction",
       "issync",
       nullptr,
       {"Begin", kIssync5, "Rollback", "Close"},
       "write-back to parts failed for id 5: write-back refused",
       kept5,
       true,
       "INFO EASBillSync write-back pending parts 5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    if (c.begin_err != nullptr) run->engine.FailBegin(c.begin_err);
    if (c.exec_err != nullptr) run->engine.FailExec(c.exec_err, "write-back refused");
    if (c.commit_err != nullptr) run->engine.FailCommit(c.commit_err);
    ASSERT_TRUE(run->outcomes.BeforeRequest(kMaterial5).ok());
    run->outcomes.AfterRequest(kMaterial5, erp::Delivery::kVerdict, true);

    const SyncResult r = run->outcomes.Record("parts", "5", {"5", {}, erp::Delivery::kVerdict});
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.fate, r.err.ok() ? Fate::kAccepted : Fate::kFailed);
    EXPECT_EQ(run->engine.calls(), c.calls);
    EXPECT_EQ(PendingOf(dir), c.pending);
    EXPECT_EQ(run->outcomes.Pending("parts", "05"), !c.pending.empty());
    EXPECT_EQ(JournalOf(dir).empty(), c.settled);
    EXPECT_FALSE(run->outcomes.broken());
    if (c.log != nullptr) {
      EXPECT_THAT(run->log.Text(), HasSubstr(c.log));
    } else {
      EXPECT_THAT(run->log.Text(), Not(HasSubstr("ERROR")));
    }
    EXPECT_THAT(run->Out(), Not(HasSubstr("not kept")));
  }
}

// An accepted outcome that can be neither written back nor kept pending: the
// Outcomes break, nothing more may be sent, and the journal keeps the
// document so that the next run reports it in doubt.
TEST_F(OutcomeTest, AnOutcomeThatCannotBeKeptBreaksTheRun) {
  struct Case {
    const char* name;
    const char* exec_err;    // null: the statement works
    const char* commit_err;  // null: the commit works
    const char* db_err;      // the database's error in the reason
  } cases[] = {
      // The statement refused and the pending file unwritable.
      {"statement fails", "issync", nullptr, "write-back refused"},
      // The commit lost and the pending file unwritable.
      {"commit fails", nullptr, "lost connection", "lost connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    fs::create_directory(run->pending.path());
    if (c.exec_err != nullptr) run->engine.FailExec(c.exec_err, "write-back refused");
    if (c.commit_err != nullptr) run->engine.FailCommit(c.commit_err);
    ASSERT_TRUE(run->outcomes.BeforeRequest(kMaterial5).ok());
    run->outcomes.AfterRequest(kMaterial5, erp::Delivery::kVerdict, true);

    const SyncResult r = run->outcomes.Record("parts", "5", {"5", {}, erp::Delivery::kVerdict});
    EXPECT_EQ(r.err.text(), std::string("write-back to parts failed for id 5: ") + c.db_err);
    EXPECT_EQ(r.fate, Fate::kFailed);
    ASSERT_TRUE(run->outcomes.broken());
    const std::string reason = run->outcomes.broken_reason().text();
    EXPECT_THAT(reason, ::testing::StartsWith(std::string("the ERP accepted parts 5 but it could "
                                                          "be neither written back (") +
                                              c.db_err + ") nor kept pending (pending write-back " +
                                              run->pending.path() + ": "))
        << reason;
    EXPECT_THAT(run->Out(), HasSubstr("EASBillSync write-back not kept pending write-back "));
    EXPECT_THAT(run->log.Text(),
                HasSubstr("ERROR outcome not kept, nothing more is sent: " + reason));
    EXPECT_FALSE(run->outcomes.Pending("parts", "5"));

    // Nothing more leaves: the next request is refused with the reason,
    // before its journal line is written.
    const base::Error next = run->outcomes.BeforeRequest({"parts", "6", "", "M-6"});
    EXPECT_EQ(next.text(), reason);
    fs::remove(run->pending.path());
    EXPECT_THAT(PendingOf(dir), IsEmpty());
    const std::vector<JournalEntry> left = JournalOf(dir);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].bill.key, "5");
    EXPECT_EQ(left[0].state, State::kInDoubt);
    EXPECT_EQ(Start(dir)->outcomes.in_doubt(), 1U);
  }
}

// A failure: its text written into msg, and the fate taken from how far the
// request got.
TEST_F(OutcomeTest, AFailureIsWrittenAndItsFateFollowsTheDelivery) {
  const std::string msg5 = "Exec update parts set msg = ? where id =? ['单位不存在', '5']";
  struct Case {
    const char* name;
    erp::Delivery delivery;
    bool exec_fails;  // the msg update is refused
    Fate fate;
    bool in_doubt;  // the journal keeps the request
  } cases[] = {
      // The ERP refused it: a refusal, sent again only by hand or the next run.
      {"verdict", erp::Delivery::kVerdict, false, Fate::kRefused, false},
      // The request was written and no verdict came back: in doubt, and the
      // journal line stays so that no one sends it again blindly.
      {"in doubt", erp::Delivery::kInDoubt, false, Fate::kInDoubt, true},
      // Nothing reached the ERP: a plain failure, nothing in doubt.
      {"not sent", erp::Delivery::kNotSent, false, Fate::kFailed, false},
      // An answer without a verdict (a gateway's error page, a fault): the
      // ERP may hold the request all the same, so it is in doubt.
      {"no verdict", erp::Delivery::kNoVerdict, false, Fate::kInDoubt, true},
      // The failure's own write-back refused: only logged; the builder's
      // error and fate stand and nothing is kept pending.
      {"msg refused", erp::Delivery::kVerdict, true, Fate::kRefused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    if (c.exec_fails) run->engine.FailExec("set msg", "write-back refused");
    ASSERT_TRUE(run->outcomes.BeforeRequest(kMaterial5).ok());
    run->outcomes.AfterRequest(kMaterial5, c.delivery, false);

    const SyncResult r =
        run->outcomes.Record("parts", "5", {"5", base::Error("单位不存在"), c.delivery});
    EXPECT_EQ(r.err.text(), "单位不存在");
    EXPECT_EQ(r.fate, c.fate);
    EXPECT_THAT(run->engine.calls(),
                ElementsAre("Begin", msg5, c.exec_fails ? "Rollback" : "Commit", "Close"));
    EXPECT_EQ(run->Out(), "EASBillSync err 单位不存在\n");
    EXPECT_EQ(run->log.Text().find("ERROR EASBillSync write-back err write-back to parts failed "
                                   "for id 5: write-back refused\n") != std::string::npos,
              c.exec_fails);
    EXPECT_FALSE(fs::exists(run->pending.path()));
    EXPECT_FALSE(run->outcomes.broken());
    EXPECT_EQ(JournalOf(dir).size(), c.in_doubt ? 1U : 0U);
    EXPECT_EQ(run->outcomes.in_doubt(), c.in_doubt ? 1U : 0U);
  }
}

// The fitter shortens only what goes into msg; the caller and the console
// keep the whole text.
TEST_F(OutcomeTest, OnlyTheWrittenFailureTextIsFitted) {
  const std::string dir = Dir("fitted");
  World run(dir);
  run.engine.Answer(
      std::string(db::kColumnLimitQuery),
      testing::MakeRows({"max_chars", "max_bytes", "charset"}, {{"4", "16", "utf8mb4"}}));
  MsgFitter fitter(run.engine, run.log);
  Outcomes outcomes(run.engine, run.log, run.sink, run.pending, run.journal, &fitter,
                    [] { return kNow; });
  ASSERT_TRUE(outcomes.Open().ok());
  const SyncResult r = outcomes.Record("parts", "5", {"5", base::Error("库存不足啊啊")});
  EXPECT_EQ(r.err.text(), "库存不足啊啊");
  EXPECT_THAT(run.engine.calls(),
              ElementsAre("Query " + std::string(db::kColumnLimitQuery) + " ['parts', 'msg']",
                          "Begin", "Exec update parts set msg = ? where id =? ['库存不足', '5']",
                          "Commit", "Close"));
  EXPECT_EQ(run.Out(), "EASBillSync err 库存不足啊啊\n");
}

// The journal around a request: what AfterRequest keeps, what Record
// settles, and what the next run finds.
TEST_F(OutcomeTest, TheJournalKeepsWhatIsNotSettled) {
  const JournalBill receipt{"bigpartlaid", "31", "006", "RK-31"};
  struct Case {
    const char* name;
    JournalBill bill;
    erp::Delivery delivery;
    bool accepted;
    std::optional<State> after_request;  // the line a later run reads; none: settled
    bool record_ok;                      // the document's outcome
    std::optional<State> next_run;       // after Record, as the next run opens it
  } cases[] = {
      // An accepted material's line waits for Record: a run killed between
      // the answer and the write-back leaves it in doubt, not lost.
      {"material accepted", kMaterial5, erp::Delivery::kVerdict, true, State::kInDoubt, true,
       std::nullopt},
      // An accepted bill is remembered as accepted until the document is
      // recorded.
      {"bill accepted", receipt, erp::Delivery::kVerdict, true, State::kAccepted, true,
       std::nullopt},
      // An accepted bill of a document that failed later stays accepted, so
      // that a retry leaves it out.
      {"bill accepted, document failed", receipt, erp::Delivery::kVerdict, true, State::kAccepted,
       false, State::kAccepted},
      // A refused request is settled at once: the next sync may send it.
      {"refused", receipt, erp::Delivery::kVerdict, false, std::nullopt, false, std::nullopt},
      // A request that never left is settled at once.
      {"not sent", receipt, erp::Delivery::kNotSent, false, std::nullopt, false, std::nullopt},
      // No verdict came back: in doubt now and in the next run.
      {"in doubt", receipt, erp::Delivery::kInDoubt, false, State::kInDoubt, false,
       State::kInDoubt},
      // An answer came that holds no verdict: in doubt as well.
      {"no verdict", receipt, erp::Delivery::kNoVerdict, false, State::kInDoubt, false,
       State::kInDoubt},
      // A material in doubt is counted; the batch's resend rule is the
      // batch's business, the journal still names it.
      {"material in doubt", kMaterial5, erp::Delivery::kInDoubt, false, State::kInDoubt, false,
       State::kInDoubt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    static std::vector<std::string> notices;  // a plain function pointer cannot capture
    notices.clear();
    run->outcomes.SetInFlightNotice([](std::initializer_list<std::string_view> pieces) {
      std::string joined;
      for (const std::string_view p : pieces) joined.append(p);
      notices.push_back(std::move(joined));
    });
    ASSERT_TRUE(run->outcomes.BeforeRequest(c.bill).ok());
    const std::vector<JournalEntry> sent = JournalOf(dir);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].state, State::kInDoubt);
    EXPECT_EQ(sent[0].sent_at, kNow);
    run->outcomes.AfterRequest(c.bill, c.delivery, c.accepted);
    // An accepted request stays named in flight until its outcome is written.
    if (c.accepted) {
      EXPECT_THAT(notices, ElementsAre(DescribeRequest(c.bill)));
    } else {
      EXPECT_THAT(notices, ElementsAre(DescribeRequest(c.bill), ""));
    }

    const std::vector<JournalEntry> after = JournalOf(dir);
    ASSERT_EQ(after.size(), c.after_request ? 1U : 0U);
    if (c.after_request) {
      EXPECT_EQ(after[0].state, *c.after_request);
    }
    EXPECT_EQ(run->outcomes.AcceptedBefore(c.bill), c.after_request == State::kAccepted);

    const base::Error err = c.record_ok ? base::Error() : base::Error("库存不足");
    (void)run->outcomes.Record(c.bill.table, c.bill.key, {c.bill.key, err, c.delivery});
    EXPECT_EQ(notices.back(), "");
    run.reset();
    auto next = Start(dir);
    const bool doubt = c.next_run == State::kInDoubt;
    const std::vector<JournalEntry> in_doubt = next->outcomes.InDoubt(c.bill.table, c.bill.key);
    ASSERT_EQ(in_doubt.size(), doubt ? 1U : 0U);
    EXPECT_EQ(next->outcomes.in_doubt(), doubt ? 1U : 0U);
    EXPECT_EQ(next->outcomes.AcceptedBefore(c.bill), c.next_run == State::kAccepted);
    const std::string warned = "ERROR in doubt: the ERP may hold " + DescribeRequest(c.bill) +
                               " sent at " + std::to_string(kNow) + "\n";
    EXPECT_EQ(next->log.Text().find(warned) != std::string::npos, doubt) << next->log.Text();
    if (doubt) {
      EXPECT_EQ(in_doubt[0].bill.numbers, c.bill.numbers);
    }
  }
}

// A journal line that fails its checksum is kept, in doubt, holding the
// document it may name until that document's outcome is recorded; a line
// saved with CR LF is read as the same line and written back with LF.
TEST_F(OutcomeTest, ADamagedJournalLineIsKeptAndHoldsItsDocument) {
  const std::string dir = Dir("damaged");
  std::string damaged = SealLine("J1", {"sent", "bigpartlaid", "31", "006", "RK-31", "1700000000"});
  damaged.pop_back();  // its line feed
  damaged.back() = damaged.back() == '0' ? '1' : '0';  // one digit of the checksum
  std::string crlf = SealLine("J1", {"sent", "bigpartlaid", "32", "006", "RK-32", "1700000000"});
  crlf.insert(crlf.size() - 1, "\r");
  const std::string path = dir + "/easync.journal";
  {
    std::ofstream f(path, std::ios::binary);
    f << damaged << "\n" << crlf;
  }
  auto run = Start(dir);
  const std::vector<JournalEntry> held = run->outcomes.InDoubt("bigpartlaid", "31");
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(held[0].damaged_line, 1U);
  EXPECT_EQ(held[0].bill.numbers, "RK-31");
  ASSERT_EQ(run->outcomes.InDoubt("bigpartlaid", "32").size(), 1U);
  EXPECT_EQ(run->outcomes.InDoubt("bigpartlaid", "32")[0].damaged_line, 0U);
  EXPECT_EQ(run->outcomes.in_doubt(), 2U);
  EXPECT_THAT(run->sink.Text(base::Sink::kErr),
              HasSubstr("damaged line 1 of " + path + " kept: it may name bigpartlaid 31"));
  EXPECT_THAT(run->log.Text(), HasSubstr("kept damaged line 1 of " + path));
  std::string text = ReadAll(path);
  EXPECT_EQ(text, damaged + "\n" + SealLine("J1", {"sent", "bigpartlaid", "32", "006", "RK-32",
                                                    "1700000000"}));

  // Recorded by hand (--force): the damaged line goes with the document's
  // other lines.
  (void)run->outcomes.Record("bigpartlaid", "31", {"31", {}, erp::Delivery::kVerdict});
  run.reset();
  auto next = Start(dir);
  EXPECT_TRUE(next->outcomes.InDoubt("bigpartlaid", "31").empty());
  EXPECT_EQ(next->outcomes.in_doubt(), 1U);
  EXPECT_THAT(ReadAll(path), Not(HasSubstr(damaged)));
}

// MarkAccepted, the accepted half of a transfer: its own transaction, and the
// same pending rule as Record.
TEST_F(OutcomeTest, MarkAcceptedWritesBackOrKeepsPending) {
  const std::string issync = "Exec update bigpartUse set issync = 1 where id =? ['7001']";
  struct Case {
    const char* name;
    const char* exec_err;    // null: the statement works
    const char* commit_err;  // null: the commit works
    std::vector<std::string> calls;
    const char* err;  // "" for success
    const char* out;  // standard output
    bool pending;
  } cases[] = {
      // The plain path: committed, the journal settled.
      {"works", nullptr, nullptr, {"Begin", issync, "Commit", "Close"}, "", "", false},
      // The update refused: "__error:" on the console, kept pending.
      {"statement fails",
       "issync",
       nullptr,
       {"Begin", issync, "Rollback", "Close"},
       "write-back refused",
       "__error: write-back refused\n",
       true},
      // The commit lost: kept pending too, not reported as done.
      {"commit fails",
       nullptr,
       "lost connection",
       {"Begin", issync, "Commit", "Close"},
       "lost connection",
       "",
       true},
  };
  const JournalBill bill{"bigpartUse", "7001", "009", "DB-1"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    if (c.exec_err != nullptr) run->engine.FailExec(c.exec_err, "write-back refused");
    if (c.commit_err != nullptr) run->engine.FailCommit(c.commit_err);
    ASSERT_TRUE(run->outcomes.BeforeRequest(bill).ok());
    run->outcomes.AfterRequest(bill, erp::Delivery::kVerdict, true);

    EXPECT_EQ(run->outcomes.MarkAccepted("bigpartUse", "7001", "7001").text(), c.err);
    EXPECT_EQ(run->engine.calls(), c.calls);
    EXPECT_EQ(run->Out(), c.out);
    const std::vector<PendingWrite> want =
        c.pending ? std::vector<PendingWrite>{{"bigpartUse", "7001", What::kIssync, ""}}
                  : std::vector<PendingWrite>{};
    EXPECT_EQ(PendingOf(dir), want);
    EXPECT_THAT(JournalOf(dir), IsEmpty());
    EXPECT_FALSE(run->outcomes.broken());
  }
}

// The next run applies the pending file, each entry in its own transaction,
// and keeps what failed again or names a table it does not write back to.
TEST_F(OutcomeTest, ReplayAppliesEachEntryAndKeepsTheRest) {
  const std::string dir = Dir("replay");
  const std::vector<PendingWrite> file = {
      {"parts", "5", What::kIssync, ""},
      {"BIGPARTLAID", "31", What::kMsg, "单位不存在"},  // the kind table's spelling is used
      {"nosuch", "7", What::kIssync, ""},               // never executed
      {"bigPartRefund", "41", What::kIssync, ""},       // refused again below
  };
  {
    PendingFile writer(dir);
    for (const PendingWrite& e : file) ASSERT_TRUE(writer.Append(e).ok());
  }
  World run(dir);
  run.engine.FailExec("bigPartRefund", "write-back refused");
  base::Result<ReplayReport> report = run.outcomes.Open();
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->applied, 2U);
  EXPECT_EQ(report->still, 2U);
  EXPECT_EQ(report->unknown, 1U);
  EXPECT_EQ(report->damaged, 0U);
  EXPECT_THAT(
      run.engine.calls(),
      ElementsAre("Begin", kIssync5, "Commit", "Close",  //
                  "Begin", "Exec update bigpartlaid set msg = ? where id =? ['单位不存在', '31']",
                  "Commit", "Close",  //
                  "Begin", "Exec update bigPartRefund set issync = 1 where id =? ['41']",
                  "Rollback", "Close"));
  EXPECT_EQ(PendingOf(dir), (std::vector<PendingWrite>{file[2], file[3]}));
  EXPECT_TRUE(run.outcomes.Pending("bigpartrefund", "41"));
  EXPECT_FALSE(run.outcomes.Pending("parts", "5"));
  EXPECT_THAT(run.log.Text(), HasSubstr("INFO applied 2 pending write-backs, 2 still pending\n"));
  EXPECT_THAT(run.log.Text(),
              HasSubstr("ERROR pending write-back kept nosuch 7 table nosuch is not a write-back "
                        "table\n"));
}

// A run whose files cannot be read or written learns it at Open, before
// anything is applied or sent.
TEST_F(OutcomeTest, OpenFailsBeforeAnythingIsApplied) {
  struct Case {
    const char* name;
    const char* blocked;  // the file a directory stands in for
  } cases[] = {
      // The journal cannot be written: no request could be journalled.
      {"journal", "easync.journal"},
      // The pending file cannot be read: its outcomes would be lost.
      {"pending", "easync.pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    {
      PendingFile writer(dir);
      ASSERT_TRUE(writer.Append({"parts", "5", What::kIssync, ""}).ok());
    }
    if (std::string_view(c.blocked) == kPendingFileName) fs::remove(dir + "/" + c.blocked);
    fs::create_directory(dir + "/" + c.blocked);
    World run(dir);
    base::Result<ReplayReport> opened = run.outcomes.Open();
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error().text(), HasSubstr(dir + "/" + c.blocked)) << opened.error().text();
    EXPECT_THAT(run.engine.calls(), IsEmpty());
  }
}

}  // namespace
}  // namespace synceas
