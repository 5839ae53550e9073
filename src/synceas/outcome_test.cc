// The branches of a document's outcome against a fake engine: what is written
// back, in which transaction steps, what waits in the ledger, what the next
// run replays, and when the Outcomes stop the run. The same module runs
// against MariaDB in tests/integration/synceas_outcome_test.cc.

#include "synceas/outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/regular_file.h"
#include "db/column_limit.h"
#include "synceas/msg_fitter.h"
#include "synceas/pending_file.h"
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
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;
using State = BillState::State;
using What = WaitingWrite::What;

constexpr int64_t kNow = 1'700'000'000;

const std::string kIssync5 = "Exec update parts set issync = 1 where id =? ['5']";
const LedgerRequest kMaterial5{"parts", "5", "", {"M-5"}};
const LedgerRequest kOutcomeReceipt{"bigpartlaid", "31", "006", {"RK-31"}};
// The write-back an accepted material 5 leaves waiting.
const WaitingWrite kWait5{"parts", "5", "5", What::kIssync, "", kNow};

std::string ReadWhole(const std::string& path) {
  base::Result<std::string> text = base::ReadRegularFile(path);
  return text.ok() ? *text : text.error().text();
}

// Writes to regular files fail past their present size, as on a full disk
// (EFBIG), while the object lives.
class FullDisk {
 public:
  explicit FullDisk(const std::string& path) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit full = old_;
    full.rlim_cur = static_cast<rlim_t>(fs::file_size(path));
    ::setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// One run's outcome module on a fake engine, over the ledger of `dir`.
struct World {
  explicit World(const std::string& dir)
      : ledger(dir), outcomes(engine, log, sink, ledger, nullptr, [] { return kNow; }) {}

  std::string Out() const { return sink.Text(base::Sink::kOut); }
  std::string Err() const { return sink.Text(base::Sink::kErr); }

  FakeEngine engine;
  logging::MemoryLog log;
  base::Sink sink;
  Ledger ledger;
  Outcomes outcomes;
};

// What the ledger knows of a request's bill (its material): its state, or
// nothing.
std::optional<State> StateOf(const Ledger& l, const LedgerRequest& r) {
  if (r.material()) {
    if (l.Material(r.table, r.key) != nullptr) return State::kInDoubt;
    return std::nullopt;
  }
  const BillState* b = l.Bill(r.bill_type, r.numbers.at(0));
  if (b == nullptr) return std::nullopt;
  return b->state;
}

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

  // A run that opened the ledger and replayed what waited, its calls
  // cleared.
  static std::unique_ptr<World> Start(const std::string& dir) {
    auto run = std::make_unique<World>(dir);
    base::Result<ReplayReport> opened = run->outcomes.Open();
    EXPECT_TRUE(opened.ok()) << opened.error().text();
    run->engine.ClearCalls();
    return run;
  }

  // What a later run reads back from the files, without writing.
  static std::unique_ptr<Ledger> Later(const std::string& dir) {
    auto later = std::make_unique<Ledger>(dir);
    base::Result<std::vector<std::string>> notes = later->Load(kNow);
    EXPECT_TRUE(notes.ok()) << notes.error().text();
    if (notes.ok()) {
      EXPECT_THAT(*notes, IsEmpty());
    }
    return later;
  }
  static std::vector<WaitingWrite> WaitingOf(const Ledger& l) {
    std::vector<WaitingWrite> out;
    for (const WaitingWrite* w : l.WaitingWrites()) out.push_back(*w);
    return out;
  }

  std::string dir_;
};

// An accepted material: the write-back's steps, where the outcome ends, and
// what the next run replays.
TEST_F(OutcomeTest, AnAcceptedDocumentIsWrittenBackOrKeptWaiting) {
  struct Case {
    const char* name;
    const char* begin_err;   // null: each step works
    const char* exec_err;    // null: each step works
    const char* commit_err;  // null: each step works
    std::vector<std::string> calls;
    const char* err;  // "" for success
    bool waits;       // the write-back waits in the ledger
    const char* log;  // a line the log holds; null: no ERROR line
  } cases[] = {
      // The plain path: one transaction, committed, and the ledger settled.
      {"works",
       nullptr,
       nullptr,
       nullptr,
       {"Begin", kIssync5, "Commit", "Close"},
       "",
       false,
       nullptr},
      // A failed begin must not lose the write-back: the statement takes
      // effect on its own and the commit has nothing to do.
      {"begin fails",
       "no transaction",
       nullptr,
       nullptr,
       {"Begin", kIssync5, "Commit", "Close"},
       "",
       false,
       "ERROR tx.Begin 事务启动失败__error: no transaction\n"},
      // The table refuses the update: rolled back, the write-back waits in
      // the ledger, the error returned.
      {"statement fails",
       nullptr,
       "issync",
       nullptr,
       {"Begin", kIssync5, "Rollback", "Close"},
       "write-back to parts failed for id 5: write-back refused",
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
       true,
       "ERROR EASBillSync write-back err write-back to parts failed for id 5: lost connection\n"},
      // Neither a transaction nor the statement: still kept waiting.
      {"begin and statement fail",
       "no transaction",
       "issync",
       nullptr,
       {"Begin", kIssync5, "Rollback", "Close"},
       "write-back to parts failed for id 5: write-back refused",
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
    const std::vector<WaitingWrite> want =
        c.waits ? std::vector<WaitingWrite>{kWait5} : std::vector<WaitingWrite>{};
    EXPECT_EQ(WaitingOf(*Later(dir)), want);
    EXPECT_EQ(run->outcomes.ledger().Waiting("PARTS", "05") != nullptr, c.waits);
    EXPECT_EQ(run->outcomes.waiting(), want.size());
    // The ERP gave its verdict: nothing is in doubt, now or for the next run.
    EXPECT_EQ(run->outcomes.in_doubt(), 0U);
    EXPECT_EQ(Later(dir)->InDoubtCount(), 0U);
    EXPECT_FALSE(run->outcomes.broken());
    if (c.log != nullptr) {
      EXPECT_THAT(run->log.Text(), HasSubstr(c.log));
    } else {
      EXPECT_THAT(run->log.Text(), Not(HasSubstr("ERROR")));
    }
    EXPECT_THAT(run->Err(), Not(HasSubstr("not kept")));
    run.reset();

    // The next run writes back what waited, first thing, and settles it.
    World next(dir);
    base::Result<ReplayReport> report = next.outcomes.Open();
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->applied, want.size());
    EXPECT_EQ(report->still, 0U);
    if (c.waits) {
      EXPECT_THAT(next.engine.calls(), ElementsAre("Begin", kIssync5, "Commit", "Close"));
    } else {
      EXPECT_THAT(next.engine.calls(), IsEmpty());
    }
    EXPECT_EQ(next.outcomes.waiting(), 0U);
    EXPECT_EQ(next.outcomes.in_doubt(), 0U);
    EXPECT_THAT(WaitingOf(*Later(dir)), IsEmpty());
  }
}

// An accepted outcome that can be neither written back nor kept waiting, or
// whose settling cannot be recorded: the Outcomes break, nothing more may be
// sent, and what the ledger holds is what the next run finds.
TEST_F(OutcomeTest, AnOutcomeThatCannotBeKeptBreaksTheRun) {
  enum class Fault { kFull, kRemoved };
  struct Case {
    const char* name;
    Fault fault;                // what happens to the ledger once the request is out
    const char* exec_err;       // null: the statement works
    const char* commit_err;     // null: the commit works
    const char* db_err;         // the database's error; null: the write-back works
    std::size_t in_doubt_next;  // what the next run finds in doubt
  } cases[] = {
      // The statement refused and the ledger full: the material stays in
      // doubt, as its "sent" line says.
      {"statement fails, ledger full", Fault::kFull, "issync", nullptr, "write-back refused", 1},
      // The commit lost and the ledger full.
      {"commit fails, ledger full", Fault::kFull, nullptr, "lost connection", "lost connection", 1},
      // Written back, but the ledger cannot record it: the run stops all the
      // same, as no later state could be recorded either.
      {"written back, ledger full", Fault::kFull, nullptr, nullptr, nullptr, 1},
      // The ledger removed while the request was out: keeping the outcome in
      // a file no run will read is not keeping it.
      {"statement fails, ledger removed", Fault::kRemoved, "issync", nullptr, "write-back refused",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    const std::string path = run->ledger.path();
    if (c.exec_err != nullptr) run->engine.FailExec(c.exec_err, "write-back refused");
    if (c.commit_err != nullptr) run->engine.FailCommit(c.commit_err);
    ASSERT_TRUE(run->outcomes.BeforeRequest(kMaterial5).ok());
    std::optional<FullDisk> full;
    if (c.fault == Fault::kFull) full.emplace(path);
    if (c.fault == Fault::kRemoved) fs::remove(path);
    run->outcomes.AfterRequest(kMaterial5, erp::Delivery::kVerdict, true);
    const SyncResult r = run->outcomes.Record("parts", "5", {"5", {}, erp::Delivery::kVerdict});
    full.reset();

    const std::string ledger_err =
        c.fault == Fault::kFull ? "journal " + path + ": write: File too large"
                                : "the journal " + path + " was removed or replaced during the run";
    ASSERT_TRUE(run->outcomes.broken());
    const std::string reason = run->outcomes.broken_reason().text();
    if (c.db_err != nullptr) {
      EXPECT_EQ(r.err.text(), std::string("write-back to parts failed for id 5: ") + c.db_err);
      EXPECT_EQ(r.fate, Fate::kFailed);
      EXPECT_EQ(reason, std::string("the ERP accepted parts 5 but it could be neither written "
                                    "back (") +
                            c.db_err + ") nor kept pending (" + ledger_err + ")");
      EXPECT_THAT(run->Err(), HasSubstr("EASBillSync write-back not kept " + ledger_err));
    } else {
      EXPECT_TRUE(r.err.ok()) << r.err.text();
      EXPECT_EQ(r.fate, Fate::kAccepted);
      EXPECT_EQ(reason, ledger_err);
    }
    EXPECT_THAT(run->log.Text(),
                HasSubstr("ERROR outcome not kept, nothing more is sent: " + reason));
    EXPECT_EQ(run->outcomes.waiting(), 0U);

    // Nothing more leaves: the next request is refused with the reason,
    // before its ledger line is written.
    const std::string before = ReadWhole(path);
    const LedgerRequest next{"parts", "6", "", {"M-6"}};
    EXPECT_EQ(run->outcomes.BeforeRequest(next).text(), reason);
    EXPECT_EQ(run->outcomes.ledger().Material("parts", "6"), nullptr);
    EXPECT_EQ(ReadWhole(path), before);
    run.reset();

    const auto later = Later(dir);
    EXPECT_THAT(WaitingOf(*later), IsEmpty());
    EXPECT_EQ(later->InDoubtCount(), c.in_doubt_next);
    EXPECT_EQ(Start(dir)->outcomes.in_doubt(), c.in_doubt_next);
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
    bool in_doubt;  // the ledger keeps the request
  } cases[] = {
      // The ERP refused it: a refusal, sent again only by hand or the next run.
      {"verdict", erp::Delivery::kVerdict, false, Fate::kRefused, false},
      // The request was written and no verdict came back: in doubt, and the
      // ledger keeps it so that no one sends it again blindly.
      {"in doubt", erp::Delivery::kInDoubt, false, Fate::kInDoubt, true},
      // Nothing reached the ERP: a plain failure, nothing in doubt.
      {"not sent", erp::Delivery::kNotSent, false, Fate::kFailed, false},
      // An answer without a verdict (a gateway's error page, a fault): the
      // ERP may hold the request all the same, so it is in doubt.
      {"no verdict", erp::Delivery::kNoVerdict, false, Fate::kInDoubt, true},
      // The failure's own write-back refused: only logged; the builder's
      // error and fate stand and nothing waits in the ledger.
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
    EXPECT_EQ(run->outcomes.waiting(), 0U);
    EXPECT_FALSE(run->outcomes.broken());
    EXPECT_EQ(run->outcomes.in_doubt(), c.in_doubt ? 1U : 0U);
    const auto later = Later(dir);
    EXPECT_THAT(WaitingOf(*later), IsEmpty());
    EXPECT_EQ(later->InDoubtCount(), c.in_doubt ? 1U : 0U);
  }
}

// The fitter shortens only what goes into msg; the caller and the console
// keep the whole text. The column is read when the run opens, or else at the
// table's first text.
TEST_F(OutcomeTest, OnlyTheWrittenFailureTextIsFitted) {
  const std::string query = "Query " + std::string(db::kColumnLimitQuery) + " ['parts', 'msg']";
  const std::vector<std::string> write = {
      "Begin", "Exec update parts set msg = ? where id =? ['库存不足', '5']", "Commit", "Close"};
  std::vector<std::string> after_query = {query};
  after_query.insert(after_query.end(), write.begin(), write.end());
  struct Case {
    const char* name;
    std::vector<std::string_view> tables;  // read when the run opens
    std::vector<std::string> open_calls;
    std::vector<std::string> record_calls;
  } cases[] = {
      // A run that names its tables reads them before any write-back, so
      // that a write-back is its transaction's statements only.
      {"read at open", {"parts"}, {query}, write},
      // Not named: read at the first failure, before its transaction.
      {"read at the first text", {}, {}, after_query},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World run(Dir(c.name));
    run.engine.Answer(
        std::string(db::kColumnLimitQuery),
        testing::MakeRows({"max_chars", "max_bytes", "charset"}, {{"4", "16", "utf8mb4"}}));
    MsgFitter fitter(run.engine, run.log);
    Outcomes outcomes(run.engine, run.log, run.sink, run.ledger, &fitter, [] { return kNow; });
    ASSERT_TRUE(outcomes.Open(c.tables).ok());
    EXPECT_EQ(run.engine.calls(), c.open_calls);
    run.engine.ClearCalls();
    const SyncResult r = outcomes.Record("parts", "5", {"5", base::Error("库存不足啊啊")});
    EXPECT_EQ(r.err.text(), "库存不足啊啊");
    EXPECT_EQ(run.engine.calls(), c.record_calls);
    EXPECT_EQ(run.Out(), "EASBillSync err 库存不足啊啊\n");
  }
}

// The ledger around a request: what BeforeRequest and AfterRequest keep,
// what Record settles, and what the next run finds.
TEST_F(OutcomeTest, TheLedgerKeepsWhatIsNotSettled) {
  struct Case {
    const char* name;
    LedgerRequest request;
    erp::Delivery delivery;
    bool accepted;
    std::optional<State> after_request;  // what a later run reads; none: forgotten
    bool record_ok;                      // the document's outcome
    std::optional<State> next_run;       // after Record, as the next run opens it
  } cases[] = {
      // An accepted material stays in doubt until Record: a run killed
      // between the answer and the write-back leaves it in doubt, not lost.
      {"material accepted", kMaterial5, erp::Delivery::kVerdict, true, State::kInDoubt, true,
       std::nullopt},
      // An accepted bill is remembered as accepted, then recorded with its
      // document, so that no other document sends it again.
      {"bill accepted", kOutcomeReceipt, erp::Delivery::kVerdict, true, State::kAccepted, true,
       State::kRecorded},
      // An accepted bill of a document that failed later stays accepted, so
      // that a retry leaves it out.
      {"bill accepted, document failed", kOutcomeReceipt, erp::Delivery::kVerdict, true,
       State::kAccepted, false, State::kAccepted},
      // A refused request is forgotten at once: the next sync may send it.
      {"refused", kOutcomeReceipt, erp::Delivery::kVerdict, false, std::nullopt, false,
       std::nullopt},
      // A request that never left is forgotten at once.
      {"not sent", kOutcomeReceipt, erp::Delivery::kNotSent, false, std::nullopt, false,
       std::nullopt},
      // No verdict came back: in doubt now and in the next run.
      {"in doubt", kOutcomeReceipt, erp::Delivery::kInDoubt, false, State::kInDoubt, false,
       State::kInDoubt},
      // An answer came that holds no verdict: in doubt as well.
      {"no verdict", kOutcomeReceipt, erp::Delivery::kNoVerdict, false, State::kInDoubt, false,
       State::kInDoubt},
      // A material in doubt is counted; the batch's resend rule is the
      // batch's business, the ledger still names it.
      {"material in doubt", kMaterial5, erp::Delivery::kInDoubt, false, State::kInDoubt, false,
       State::kInDoubt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LedgerRequest& req = c.request;
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    static std::vector<std::string> notices;  // a plain function pointer cannot capture
    notices.clear();
    run->outcomes.SetInFlightNotice([](std::initializer_list<std::string_view> pieces) {
      std::string joined;
      for (const std::string_view p : pieces) joined.append(p);
      notices.push_back(std::move(joined));
    });
    ASSERT_TRUE(run->outcomes.BeforeRequest(req).ok());
    {
      const auto sent = Later(dir);
      EXPECT_EQ(StateOf(*sent, req), State::kInDoubt);
      EXPECT_EQ(req.material() ? sent->Material(req.table, req.key)->sent_at
                               : sent->Bill(req.bill_type, req.numbers[0])->at,
                kNow);
    }
    run->outcomes.AfterRequest(req, c.delivery, c.accepted);
    // An accepted request stays named in flight until its outcome is written.
    if (c.accepted) {
      EXPECT_THAT(notices, ElementsAre(DescribeRequest(req)));
    } else {
      EXPECT_THAT(notices, ElementsAre(DescribeRequest(req), ""));
    }
    EXPECT_EQ(StateOf(*Later(dir), req), c.after_request);
    EXPECT_EQ(StateOf(run->outcomes.ledger(), req), c.after_request);

    const base::Error err = c.record_ok ? base::Error() : base::Error("库存不足");
    (void)run->outcomes.Record(req.table, req.key, {req.key, err, c.delivery});
    EXPECT_EQ(notices.back(), "");
    run.reset();
    auto next = Start(dir);
    const bool doubt = c.next_run == State::kInDoubt;
    EXPECT_EQ(StateOf(next->outcomes.ledger(), req), c.next_run);
    EXPECT_EQ(next->outcomes.in_doubt(), doubt ? 1U : 0U);
    EXPECT_EQ(next->outcomes.waiting(), 0U);
    // What is in doubt is named in the next run's log.
    const std::string warned = "ERROR in doubt: the ERP may hold " + DescribeRequest(req) +
                               " sent at " + std::to_string(kNow) + "\n";
    EXPECT_EQ(next->log.Text().find(warned) != std::string::npos, doubt) << next->log.Text();
  }
}

// A ledger line that fails its checksum is kept, holding the document it may
// name until that document's outcome is recorded; a line saved with CR LF is
// read as the same line and written back with LF.
TEST_F(OutcomeTest, ADamagedLedgerLineIsKeptAndHoldsItsDocument) {
  const std::string dir = Dir("damaged");
  const std::string t = std::to_string(kNow);
  std::string damaged = SealLine("J1", {"sent", "bigpartlaid", "31", "006", "RK-31", t});
  damaged.pop_back();                                  // its line feed
  damaged.back() = damaged.back() == '0' ? '1' : '0';  // one digit of the checksum
  const std::string whole = SealLine("J1", {"sent", "bigpartlaid", "32", "006", "RK-32", t});
  std::string crlf = whole;
  crlf.insert(crlf.size() - 1, "\r");
  const std::string path = dir + "/easync.journal";
  {
    std::ofstream f(path, std::ios::binary);
    f << damaged << "\n" << crlf;
  }
  auto run = Start(dir);
  const Ledger& ledger = run->outcomes.ledger();
  const std::vector<const DamagedLine*> held = ledger.DamagedFor("bigpartlaid", "31");
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(held[0]->number, 1U);
  EXPECT_EQ(held[0]->raw, damaged);
  ASSERT_NE(ledger.Bill("006", "RK-32"), nullptr);
  EXPECT_EQ(ledger.Bill("006", "RK-32")->state, State::kInDoubt);
  EXPECT_THAT(ledger.DamagedFor("bigpartlaid", "32"), IsEmpty());
  EXPECT_EQ(run->outcomes.in_doubt(), 1U);
  EXPECT_EQ(run->outcomes.damaged(), 1U);
  EXPECT_THAT(run->Err(),
              HasSubstr("damaged line 1 of " + path + " kept: it may name bigpartlaid 31"));
  EXPECT_THAT(run->log.Text(), HasSubstr("ERROR journal: kept damaged line 1 of " + path));
  EXPECT_EQ(ReadWhole(path), damaged + "\n" + whole + SealLine("J1", {"open", "", "", "", "", t}));

  // Recorded by hand (forced): the damaged line goes with the document.
  (void)run->outcomes.Record("bigpartlaid", "31", {"31", {}, erp::Delivery::kVerdict});
  EXPECT_EQ(run->outcomes.damaged(), 0U);
  run.reset();
  auto next = Start(dir);
  EXPECT_THAT(next->outcomes.ledger().DamagedFor("bigpartlaid", "31"), IsEmpty());
  EXPECT_EQ(next->outcomes.damaged(), 0U);
  EXPECT_EQ(next->outcomes.in_doubt(), 1U);
  EXPECT_THAT(ReadWhole(path), Not(HasSubstr(damaged)));
}

// MarkAccepted, the accepted half of a transfer: its own transaction, and the
// same waiting rule as Record.
TEST_F(OutcomeTest, MarkAcceptedWritesBackOrKeepsWaiting) {
  const std::string issync = "Exec update bigpartUse set issync = 1 where id =? ['7001']";
  struct Case {
    const char* name;
    const char* exec_err;    // null: the statement works
    const char* commit_err;  // null: the commit works
    std::vector<std::string> calls;
    const char* err;  // "" for success
    const char* out;  // standard output
    bool waits;
  } cases[] = {
      // The plain path: committed, the bill recorded.
      {"works", nullptr, nullptr, {"Begin", issync, "Commit", "Close"}, "", "", false},
      // The update refused: "__error:" on the console, kept waiting.
      {"statement fails",
       "issync",
       nullptr,
       {"Begin", issync, "Rollback", "Close"},
       "write-back to bigpartUse failed for id 7001: write-back refused",
       "__error: write-back refused\n",
       true},
      // The commit lost: kept waiting too, not reported as done.
      {"commit fails",
       nullptr,
       "lost connection",
       {"Begin", issync, "Commit", "Close"},
       "write-back to bigpartUse failed for id 7001: lost connection",
       "",
       true},
  };
  const LedgerRequest bill{"bigpartUse", "7001", "009", {"DB-1"}};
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
    const std::vector<WaitingWrite> want =
        c.waits ? std::vector<WaitingWrite>{{"bigpartUse", "7001", "7001", What::kIssync, "", kNow}}
                : std::vector<WaitingWrite>{};
    const auto later = Later(dir);
    EXPECT_EQ(WaitingOf(*later), want);
    EXPECT_EQ(StateOf(*later, bill), c.waits ? State::kAccepted : State::kRecorded);
    EXPECT_EQ(later->InDoubtCount(), 0U);
    EXPECT_FALSE(run->outcomes.broken());
  }
}

// The next run applies the write-backs waiting in the ledger (or in the
// pending file of an earlier version), each in its own transaction, and keeps
// what failed again or names a table it does not write back to.
TEST_F(OutcomeTest, ReplayAppliesEachEntryAndKeepsTheRest) {
  const std::vector<PendingWrite> entries = {
      {"parts", "5", PendingWrite::What::kIssync, ""},
      {"BIGPARTLAID", "31", PendingWrite::What::kMsg,
       "单位不存在"},                                    // the kind table's spelling is used
      {"nosuch", "7", PendingWrite::What::kIssync, ""},  // never executed
      {"bigPartRefund", "41", PendingWrite::What::kIssync, ""},  // refused again below
  };
  const std::vector<std::vector<std::string>> writes = {
      {"Begin", kIssync5, "Commit", "Close"},
      {"Begin", "Exec update bigpartlaid set msg = ? where id =? ['单位不存在', '31']", "Commit",
       "Close"},
      {"Begin", "Exec update bigPartRefund set issync = 1 where id =? ['41']", "Rollback", "Close"},
  };
  struct Case {
    const char* name;
    bool legacy;  // the entries stand in an earlier version's pending file
  } cases[] = {
      // The ledger's own: replayed in the order of their times.
      {"ledger", false},
      // An earlier version's file: folded in and replayed the same way.
      {"pending file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    if (c.legacy) {
      std::ofstream f(dir + "/easync.pending", std::ios::binary);
      for (const PendingWrite& e : entries) f << PendingLine(e);
    } else {
      Ledger writer(dir);
      ASSERT_TRUE(writer.Open(kNow).ok());
      int64_t at = kNow - 10;
      for (const PendingWrite& e : entries) {
        const What what = e.what == PendingWrite::What::kIssync ? What::kIssync : What::kMsg;
        ASSERT_TRUE(writer.Wait({e.table, e.key, e.key, what, e.msg, ++at}, true).ok());
      }
    }
    World run(dir);
    run.engine.FailExec("bigPartRefund", "write-back refused");
    base::Result<ReplayReport> report = run.outcomes.Open();
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->applied, 2U);
    EXPECT_EQ(report->still, 2U);
    EXPECT_EQ(report->unknown, 1U);
    EXPECT_EQ(report->damaged, 0U);
    // One transaction per entry, each whole.
    const std::vector<std::string>& calls = run.engine.calls();
    ASSERT_EQ(calls.size(), 4 * writes.size());
    std::vector<std::vector<std::string>> groups;
    for (std::size_t i = 0; i < calls.size(); i += 4) {
      groups.emplace_back(calls.begin() + static_cast<std::ptrdiff_t>(i),
                          calls.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    if (c.legacy) {
      EXPECT_THAT(groups, UnorderedElementsAreArray(writes));
    } else {
      EXPECT_EQ(groups, writes);
    }
    std::vector<std::string> kept;
    for (const WaitingWrite& w : WaitingOf(*Later(dir)))
      kept.push_back(w.table + " " + w.record_id);
    EXPECT_THAT(kept, UnorderedElementsAreArray({"nosuch 7", "bigPartRefund 41"}));
    EXPECT_NE(run.outcomes.ledger().Waiting("bigpartrefund", "41"), nullptr);
    EXPECT_EQ(run.outcomes.ledger().Waiting("parts", "5"), nullptr);
    EXPECT_EQ(run.outcomes.waiting(), 2U);
    EXPECT_FALSE(fs::exists(dir + "/easync.pending"));
    EXPECT_THAT(run.log.Text(), HasSubstr("INFO applied 2 pending write-backs, 2 still pending\n"));
    EXPECT_THAT(run.log.Text(),
                HasSubstr("ERROR pending write-back kept nosuch 7 table nosuch is not a "
                          "write-back table\n"));
  }
}

// A process ended between the acceptance and its write-back (the acceptance
// is in the ledger, the write-back never ran): the next run writes it back,
// and nothing is left in doubt.
TEST_F(OutcomeTest, AKillBetweenAcceptanceAndWriteBackIsReplayed) {
  struct Case {
    const char* name;
    LedgerRequest request;
    std::string issync;  // the replayed statement
  } cases[] = {
      // A material: its acceptance is the waiting write-back alone.
      {"material", kMaterial5, kIssync5},
      // A bill: accepted in the ledger, then recorded by the replay.
      {"bill", kOutcomeReceipt, "Exec update bigpartlaid set issync = 1 where id =? ['31']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LedgerRequest& req = c.request;
    const std::string dir = Dir(c.name);
    {
      auto run = Start(dir);
      ASSERT_TRUE(run->outcomes.BeforeRequest(req).ok());
      run->outcomes.AfterRequest(req, erp::Delivery::kVerdict, true);
      // What Record writes first, and then the process is gone.
      ASSERT_TRUE(
          run->ledger.Wait({req.table, req.key, req.key, What::kIssync, "", kNow}, false).ok());
    }
    World next(dir);
    base::Result<ReplayReport> report = next.outcomes.Open();
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->applied, 1U);
    EXPECT_EQ(report->still, 0U);
    EXPECT_THAT(next.engine.calls(), ElementsAre("Begin", c.issync, "Commit", "Close"));
    EXPECT_EQ(next.outcomes.in_doubt(), 0U);
    EXPECT_EQ(next.outcomes.waiting(), 0U);
    const auto later = Later(dir);
    EXPECT_EQ(later->InDoubtCount(), 0U);
    EXPECT_THAT(WaitingOf(*later), IsEmpty());
    if (!req.material()) {
      EXPECT_EQ(StateOf(*later, req), State::kRecorded);
    }
  }
}

// Once the ledger cannot be written, no outcome is written back: a failure's
// text is not the document's failure, and a success could not be recorded.
TEST_F(OutcomeTest, ABrokenLedgerWritesNothing) {
  struct Case {
    const char* name;
    const char* err;  // the builder's error; null: it succeeded
  } cases[] = {
      // The failure must not land in msg, nor be printed as the document's.
      {"failure", "单位不存在"},
      // No issync = 1 without its acceptance in the ledger.
      {"success", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    fs::remove(run->ledger.path());
    const base::Error refused = run->outcomes.BeforeRequest(kMaterial5);
    EXPECT_EQ(refused.text(),
              "the journal " + run->ledger.path() + " was removed or replaced during the run");
    ASSERT_TRUE(run->outcomes.broken());
    EXPECT_EQ(run->outcomes.broken_reason().text(), refused.text());

    const base::Error built = c.err != nullptr ? base::Error(c.err) : base::Error();
    const SyncResult r = run->outcomes.Record("parts", "5", {"5", built, erp::Delivery::kNotSent});
    EXPECT_EQ(r.fate, Fate::kFailed);
    EXPECT_EQ(r.err.text(), c.err != nullptr ? c.err : refused.text());
    EXPECT_THAT(run->engine.calls(), IsEmpty());
    EXPECT_EQ(run->Out(), "");
    EXPECT_EQ(run->outcomes.waiting(), 0U);
  }
}

// A request the gate held was never sent: nothing is written back and the
// ledger is left as it was.
TEST_F(OutcomeTest, AHeldDocumentWritesNothing) {
  struct Case {
    const char* name;
    const char* err;  // what the gate said; null: nothing
  } cases[] = {
      // Blocked, its reason must not land in msg.
      {"blocked", "bill type 006 RK-31 is in doubt"},
      // Held without a word (its write-back waits): no issync = 1 either, and
      // the document is not recorded.
      {"held", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    auto run = Start(dir);
    ASSERT_TRUE(run->outcomes.BeforeRequest(kOutcomeReceipt).ok());
    run->outcomes.AfterRequest(kOutcomeReceipt, erp::Delivery::kVerdict, true);
    const std::string before = ReadWhole(run->ledger.path());

    BuildResult built{"31", c.err != nullptr ? base::Error(c.err) : base::Error(),
                      erp::Delivery::kNotSent, true};
    const SyncResult r = run->outcomes.Record("bigpartlaid", "31", built);
    EXPECT_EQ(r.fate, Fate::kHeld);
    EXPECT_EQ(r.err.text(), c.err != nullptr ? c.err : "");
    EXPECT_THAT(run->engine.calls(), IsEmpty());
    EXPECT_EQ(run->Out(), "");
    EXPECT_EQ(ReadWhole(run->ledger.path()), before);
    EXPECT_EQ(StateOf(run->outcomes.ledger(), kOutcomeReceipt), State::kAccepted);
    EXPECT_EQ(run->outcomes.waiting(), 0U);
    EXPECT_FALSE(run->outcomes.broken());
  }
}

// A run whose files cannot be read or written learns it at Open, before
// anything is applied or sent.
TEST_F(OutcomeTest, OpenFailsBeforeAnythingIsApplied) {
  struct Case {
    const char* name;
    const char* blocked;  // the file a directory stands in for
  } cases[] = {
      // The ledger cannot be read or written: no request could be recorded,
      // and the pending file's write-back is not applied either.
      {"ledger", "easync.journal"},
      // The old pending file cannot be read: its outcomes would be lost, and
      // the ledger's own write-back waits with them.
      {"pending", "easync.pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Dir(c.name);
    if (std::string_view(c.blocked) == kLedgerFileName) {
      std::ofstream(dir + "/easync.pending", std::ios::binary)
          << PendingLine({"parts", "5", PendingWrite::What::kIssync, ""});
    } else {
      Ledger writer(dir);
      ASSERT_TRUE(writer.Open(kNow).ok());
      ASSERT_TRUE(writer.Wait(kWait5, true).ok());
    }
    fs::create_directory(dir + "/" + c.blocked);
    World run(dir);
    base::Result<ReplayReport> opened = run.outcomes.Open();
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error().text(), StartsWith(dir + "/" + c.blocked)) << opened.error().text();
    EXPECT_THAT(run.engine.calls(), IsEmpty());
  }
}

}  // namespace
}  // namespace synceas
