// Named statements kept in apisql, looked up and run against a real MariaDB.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/catalogue.h"
#include "logging/log.h"
#include "db/engine.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::AnyOf;

// Exercises db::RunNamed, which takes a statement's name and one key, finds the text in apisql,
// binds the key to its mark and returns the rows or an error. Each test gets its own fixture, with
// the tables created afresh and an engine opened on them, so the tests that alter apisql do not
// disturb the others. The seeded statements cover texts that run, texts that are missing or empty,
// and texts the driver or the server rejects.
constexpr const char* kSchema = R"sql(
CREATE TABLE apisql (
  id INT AUTO_INCREMENT PRIMARY KEY, sqlname VARCHAR(64), sqlstr TEXT NULL, params VARCHAR(64) NULL
) CHARACTER SET utf8mb4;
CREATE TABLE parts (id BIGINT PRIMARY KEY, name VARCHAR(50)) CHARACTER SET utf8mb4;
INSERT INTO parts VALUES (1, '轴承'), (2, 'gear');
INSERT INTO apisql (sqlname, sqlstr, params) VALUES
  ('syncEASParts', 'SELECT id, name FROM parts WHERE id = ?', 'id'),
  ('nullStatement', NULL, NULL),
  ('emptyStatement', '', NULL),
  ('twoMarks', 'SELECT id FROM parts WHERE id = ? OR id = ?', NULL),
  ('brokenStatement', 'SELEC id FROM parts WHERE id = ?', NULL),
  ('twice', 'SELECT ''first'' AS which FROM parts WHERE id = ?', NULL),
  ('twice', 'SELECT ''second'' AS which FROM parts WHERE id = ?', NULL),
  ('argKind', 'SELECT JSON_TYPE(JSON_EXTRACT(JSON_ARRAY(?), ''$[0]'')) AS kind', NULL);
)sql";

class CatalogueTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use schema_ and
  // engine_ without checking them.
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("db_catalogue", kSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(schema).value();
    auto engine = db::OpenEngine(schema_->Dsn(), 10, 2, false);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(engine).value();
  }

  // Members are destroyed in reverse order, so the engine goes before the schema it is connected
  // to.
  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<db::Engine> engine_;
  logging::MemoryLog log_;
};

TEST_F(CatalogueTest, RunsTheStatementFoundByName) {
  struct Case {
    const char* name;
    db::Arg key;
    // Compared as a substring, so a server error needs only its stable start, such as "Error 1064
    // (42000)", and not the wording that follows.
    const char* error;       // "" for success
    const char* first_name;  // the name column of the first row; nullptr: no row
  } cases[] = {
      {"syncEASParts", db::Arg(std::string("1")), "", "轴承"},   // a text key
      {"syncEASParts", db::Arg(int64_t{2}), "", "gear"},         // an integer key
      {"syncEASParts", db::Arg(std::string("9")), "", nullptr},  // found nothing, no error
      // Whatever makes the text empty ends as "Table not found" and no rows.
      {"noSuchName", db::Arg(std::string("1")), "Table not found", nullptr},
      {"nullStatement", db::Arg(std::string("1")), "Table not found", nullptr},
      {"emptyStatement", db::Arg(std::string("1")), "Table not found", nullptr},
      // One argument for two marks fails rather than binding NULL to the second.
      {"twoMarks", db::Arg(std::string("1")), "sql: expected 2 arguments, got 1", nullptr},
      {"brokenStatement", db::Arg(std::string("1")), "Error 1064 (42000)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = db::RunNamed(*engine_, log_, c.name, c.key);
    if (*c.error == '\0') {
      ASSERT_TRUE(rows.ok()) << rows.error().text();
    } else {
      ASSERT_FALSE(rows.ok());
      EXPECT_THAT(rows.error().text(), ::testing::HasSubstr(c.error));
      // The cause reaches the log handed in.
      EXPECT_THAT(log_.Text(), ::testing::HasSubstr("ERROR RunNamed"));
      continue;
    }
    // Only successful cases get here. A null name stands for a run that succeeds with no rows, as
    // for key 9 when parts holds only ids 1 and 2.
    if (c.first_name == nullptr) {
      EXPECT_TRUE(rows->empty());
    } else {
      // Must stop the test on a mismatch, since front() on an empty result would be undefined.
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->front().Get("name"), c.first_name);
    }
  }
}

// A lookup by id matches whether the key is bound as text or as a number, so it cannot show the
// difference. JSON_ARRAY keeps the type of the bound argument and JSON_TYPE names it: the integer
// 5 gives INTEGER, the text "5" gives STRING.
TEST_F(CatalogueTest, IntegerKeyTravelsAsAnInteger) {
  auto as_int = db::RunNamed(*engine_, log_, "argKind", db::Arg(int64_t{5}));
  auto as_text = db::RunNamed(*engine_, log_, "argKind", db::Arg(std::string("5")));
  ASSERT_TRUE(as_int.ok()) << as_int.error().text();
  ASSERT_TRUE(as_text.ok()) << as_text.error().text();
  // front() needs no size check because a SELECT without FROM yields exactly one row.
  EXPECT_EQ(as_int->front().Get("kind"), "INTEGER");
  EXPECT_EQ(as_text->front().Get("kind"), "STRING");
}

// The two texts differ only in the constant they select, and part 1 matches once in each. A single
// row therefore shows that one text ran and not both; which one is left open.
TEST_F(CatalogueTest, TwoRowsOfOneNameUseOneStatement) {
  auto rows = db::RunNamed(*engine_, log_, "twice", db::Arg(std::string("1")));
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_THAT(rows->front().Get("which"), AnyOf("first", "second"));
}

// Both calls go through the same engine, so a statement text kept from the first call would show
// up in the second.
TEST_F(CatalogueTest, ChangedStatementIsSeenAtTheNextCall) {
  auto before = db::RunNamed(*engine_, log_, "syncEASParts", db::Arg(std::string("2")));
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->front().Get("name"), "gear");
  ASSERT_TRUE(schema_
                  ->Exec("UPDATE apisql SET sqlstr = 'SELECT UPPER(name) AS shout FROM parts "
                         "WHERE id = ?' WHERE sqlname = 'syncEASParts'")
                  .ok());
  auto after = db::RunNamed(*engine_, log_, "syncEASParts", db::Arg(std::string("2")));
  ASSERT_TRUE(after.ok()) << after.error().text();
  ASSERT_EQ(after->size(), 1u);
  // The new text renames the column as well as changing the value, so neither the old column list
  // nor the old "gear" may reappear.
  EXPECT_FALSE(after->front().Has("name"));
  EXPECT_EQ(after->front().Get("shout"), "GEAR");
}

TEST_F(CatalogueTest, UnreadableCatalogueEndsAsTableNotFound) {
  // The lookup names params: without that column it fails, and its error is
  // not passed on.
  ASSERT_TRUE(schema_->Exec("ALTER TABLE apisql DROP COLUMN params").ok());
  // The row for syncEASParts is still in the table, so the error comes from the lookup itself and
  // not from a missing name.
  auto rows = db::RunNamed(*engine_, log_, "syncEASParts", db::Arg(std::string("1")));
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), "Table not found");
}

}  // namespace
