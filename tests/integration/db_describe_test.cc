// Describing statements on a real MariaDB: the shape of a prepared statement
// from its metadata, without executing it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/engine.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kDescribeSchema = R"sql(
CREATE TABLE doc (id BIGINT PRIMARY KEY, issync INT DEFAULT 0, msg TEXT) CHARACTER SET utf8mb4;
INSERT INTO doc (id) VALUES (1), (2);
)sql";

class DescribeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("db_describe", kDescribeSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(schema).value();
    auto engine = db::OpenEngine(schema_->Dsn(), 2, 1, false);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(engine).value();
  }

  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<db::Engine> engine_;
};

TEST_F(DescribeTest, ReadsMarksAndColumnAliasesWithoutExecuting) {
  auto shape = engine_->Describe("SELECT id AS Id, msg, 1 + 1 AS two FROM doc WHERE id = ?");
  ASSERT_TRUE(shape.ok()) << shape.error().text();
  EXPECT_EQ(shape->params, 1u);
  EXPECT_THAT(shape->columns, ElementsAre("Id", "msg", "two"));  // aliases, with their case

  // A write describes as marks without columns, and nothing happens to the table.
  auto update = engine_->Describe("UPDATE doc SET issync = 1, msg = ? WHERE id = ?");
  ASSERT_TRUE(update.ok()) << update.error().text();
  EXPECT_EQ(update->params, 2u);
  EXPECT_THAT(update->columns, IsEmpty());
  auto rows = schema_->Select("SELECT SUM(issync), COUNT(msg) FROM doc");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->front(), (std::vector<std::string>{"0", "0"}));
}

TEST_F(DescribeTest, FailsWithTheServersReason) {
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"", "Table not found"},  // like Query: the server is not asked
      {"SELECT id FROM nowhere WHERE id = ?", "Error 1146 (42S02)"},
      {"SELECT id, statue FROM doc WHERE id = ?", "Unknown column 'statue'"},
      {"SELEC id FROM doc", "Error 1064 (42000)"},
  };
  for (const Case& c : cases) {
    auto shape = engine_->Describe(c.sql);
    ASSERT_FALSE(shape.ok()) << c.sql;
    EXPECT_THAT(shape.error().text(), HasSubstr(c.error)) << c.sql;
  }
  // The engine goes on working after failures.
  auto shape = engine_->Describe("SELECT * FROM doc");
  ASSERT_TRUE(shape.ok()) << shape.error().text();
  EXPECT_THAT(shape->columns, ElementsAre("id", "issync", "msg"));
}

}  // namespace
