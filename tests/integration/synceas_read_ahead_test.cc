// The read-ahead against a real MariaDB: what it reads on its own thread, who
// may take it, and how long a record's turn waits for a read still running.
// Statements that sleep or wait for a named lock keep a read running for as
// long as a test needs; what happened is observed on the server (its process
// list), not by timing.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "db/engine.h"
#include "synceas/material_sync.h"
#include "synceas/read_ahead.h"
#include "tests/support/mariadb.h"
#include "tests/support/run_program.h"

namespace synceas {
namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE parts (id BIGINT PRIMARY KEY, partCode VARCHAR(64), name VARCHAR(200),
  unit VARCHAR(20));
CREATE TABLE apisql (sqlname VARCHAR(64), sqlstr TEXT, params TEXT);
CREATE SEQUENCE read_count START WITH 1 INCREMENT BY 1 NOCACHE;
INSERT INTO parts VALUES (1, 'BRG-1', 'Bearing', 'pcs'), (2, 'BRG-2', 'Belt', 'pcs');
INSERT INTO apisql VALUES
  ('syncEASParts', 'SELECT partCode AS materialNumber, name AS materialName FROM parts WHERE id = ?', ''),
  ('syncEASPpartuse', 'SELECT id FROM parts WHERE id = ?', ''),
  ('countedParts', 'SELECT NEXTVAL(read_count) AS readNo, name AS materialName FROM parts WHERE id = ?', ''),
  ('slowParts', 'SELECT SLEEP(0.5) AS slept, name AS materialName FROM parts WHERE id = ?', '')
)SQL";

const db::Arg kOne(int64_t{1});
const db::Arg kTwo(int64_t{2});

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("read_ahead", kSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(*schema);
    auto engine = db::OpenEngine(schema_->Dsn(), 1000, 10, false);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(*engine);
  }

  // The statements of this schema the server is running in `state` ("User
  // sleep", "User lock"); the fixture's own query is in neither.
  int Running(const std::string& state) {
    auto rows = schema_->Select(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + schema_->name() +
        "' AND STATE = '" + state + "'");
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() && !rows->empty() ? std::stoi(rows->front().front()) : -1;
  }
  // Whether a statement of this schema is seen in `state` within ten seconds.
  bool SeenRunning(const std::string& state) {
    for (int i = 0; i < 1000; ++i) {
      if (Running(state) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<db::Engine> engine_;
};

// What the batch reads ahead is taken only by the record it was read for,
// only while fresh, and only when the read found a row; a failed read logs
// nothing, as the record's own turn reads again and reports.
TEST_F(ReadAheadTest, GivesItsRowsOnlyToTheirOwnFreshRecord) {
  struct Case {
    const char* name;
    std::string_view plan_sqlname;  // "" for no plan
    db::Arg plan_key;
    std::string_view take_sqlname;
    db::Arg take_key;
    std::chrono::milliseconds max_age;
    bool taken;
  } cases[] = {
      {"its own record", kMaterialStatement, kOne, kMaterialStatement, kOne, kReadAheadMaxAge,
       true},
      {"another key", kMaterialStatement, kOne, kMaterialStatement, kTwo, kReadAheadMaxAge, false},
      {"the key as text", kMaterialStatement, kOne, kMaterialStatement, db::Arg(std::string("1")),
       kReadAheadMaxAge, false},
      {"another statement", kMaterialStatement, kOne, "syncEASPpartuse", kOne, kReadAheadMaxAge,
       false},
      {"too old", kMaterialStatement, kOne, kMaterialStatement, kOne, std::chrono::milliseconds(0),
       false},
      {"no row found", kMaterialStatement, db::Arg(int64_t{99}), kMaterialStatement,
       db::Arg(int64_t{99}), kReadAheadMaxAge, false},
      {"statement not in apisql", "noSuchStatement", kOne, "noSuchStatement", kOne,
       kReadAheadMaxAge, false},
      {"nothing planned", "", kOne, kMaterialStatement, kOne, kReadAheadMaxAge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAhead ahead(*engine_, c.max_age);
    if (!c.plan_sqlname.empty()) ahead.Plan(c.plan_sqlname, c.plan_key);
    ahead.Read();
    if (c.max_age.count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::optional<db::RowSet> rows = ahead.Take(c.take_sqlname, c.take_key);
    ASSERT_EQ(rows.has_value(), c.taken);
    if (c.taken) {
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->front().Get("materialName"), "Bearing");
    }
    // Taken or not, it is gone.
    EXPECT_FALSE(ahead.Take(kMaterialStatement, kOne).has_value());
  }
}

// A plan is read once, and what was read stays while the next one is
// planned or the plan is forgotten: the batch plans the next record (or, at
// the last one, forgets the plan) before the current one takes its document.
// The statement counts its reads in a sequence.
TEST_F(ReadAheadTest, KeepsWhatItReadWhileTheNextIsPlanned) {
  ReadAhead ahead(*engine_);
  ahead.Plan("countedParts", kOne);
  ahead.Read();
  ahead.Plan("countedParts", kTwo);
  const auto first = ahead.Take("countedParts", kOne);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->front().Get("materialName"), "Bearing");
  EXPECT_EQ(first->front().Get("readNo"), "1");
  ahead.Read();
  ahead.Read();        // the plan was used up: nothing is read again
  ahead.ForgetPlan();  // at the last record: what was read stays
  const auto second = ahead.Take("countedParts", kTwo);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->front().Get("materialName"), "Belt");
  EXPECT_EQ(second->front().Get("readNo"), "2");
  // Take has waited for every read of its document: none is left to run.
  const auto next = schema_->Select("SELECT NEXTVAL(read_count)");
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(next->front().front(), "3");
}

// Read only hands the plan over: it returns while the statement still runs
// on the server, and the record's turn waits for it and takes its rows.
TEST_F(ReadAheadTest, ReadReturnsAtOnceAndTakeWaitsForTheRead) {
  ReadAhead ahead(*engine_);
  ahead.Plan("slowParts", kOne);
  ahead.Read();
  EXPECT_TRUE(SeenRunning("User sleep"));
  const auto rows = ahead.Take("slowParts", kOne);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->front().Get("materialName"), "Bearing");
}

// A read still running at the maximum age is given up: Take returns nothing
// while the statement still waits (here for a named lock the test holds), so
// the record reads at its own turn. The reader is joined once the lock goes.
TEST_F(ReadAheadTest, TakeGivesUpOnAReadStillRunningAtTheMaxAge) {
  const std::string lock = "'" + schema_->name() + "'";
  ASSERT_TRUE(schema_
                  ->Exec("INSERT INTO apisql VALUES ('blockedParts', 'SELECT GET_LOCK(\"" +
                         schema_->name() +
                         "\", 60) AS locked, name AS materialName FROM parts WHERE id = ?', '')")
                  .ok());
  ASSERT_TRUE(schema_->Exec("DO GET_LOCK(" + lock + ", 0)").ok());
  {
    ReadAhead ahead(*engine_, std::chrono::milliseconds(200));
    ahead.Plan("blockedParts", kOne);
    ahead.Read();
    EXPECT_TRUE(SeenRunning("User lock"));
    EXPECT_FALSE(ahead.Take("blockedParts", kOne).has_value());
    EXPECT_EQ(Running("User lock"), 1);  // Take did not wait for the read to end
    EXPECT_TRUE(schema_->Exec("DO RELEASE_LOCK(" + lock + ")").ok());
  }
  EXPECT_EQ(Running("User lock"), 0);
}

// The batch's own order, over many records: plan the next, take this one's,
// send (here nothing), read the next while the ERP would work. Every record
// after the first takes its own rows, read on the reader thread while the
// batch's thread went on.
TEST_F(ReadAheadTest, FollowsTheBatchRecordByRecord) {
  constexpr int64_t kRecords = 40;
  ASSERT_TRUE(schema_->Exec("DELETE FROM parts").ok());
  std::string values;
  for (int64_t id = 1; id <= kRecords; ++id) {
    values += (id > 1 ? "," : "") + std::string("(") + std::to_string(id) + ", 'P', 'name-" +
              std::to_string(id) + "', 'pcs')";
  }
  ASSERT_TRUE(schema_->Exec("INSERT INTO parts VALUES " + values).ok());
  ReadAhead ahead(*engine_);
  std::vector<int64_t> not_taken;
  for (int64_t id = 1; id <= kRecords; ++id) {
    if (id < kRecords) {
      ahead.Plan(kMaterialStatement, db::Arg(id + 1));
    } else {
      ahead.ForgetPlan();
    }
    const auto rows = ahead.Take(kMaterialStatement, db::Arg(id));
    if (!rows) {
      not_taken.push_back(id);
    } else {
      EXPECT_EQ(rows->front().Get("materialName"), "name-" + std::to_string(id));
    }
    ahead.Read();
  }
  EXPECT_EQ(not_taken, std::vector<int64_t>{1});
}

}  // namespace
}  // namespace synceas
