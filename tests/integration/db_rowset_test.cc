// Row sets read from a real MariaDB: every conversion of the value table, in
// a zone of offset +08:00 and in UTC, and the binding of arguments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "db/engine.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::HasSubstr;

constexpr const char* kRowsetSchema = R"sql(
CREATE TABLE conv (
  id INT PRIMARY KEY,
  dt DATETIME NULL, dt6 DATETIME(6) NULL, d DATE NULL, ts TIMESTAMP NULL, tm TIME NULL,
  dec2 DECIMAL(10,2) NULL, dbl DOUBLE NULL, flt FLOAT NULL, b1 BIT(1) NULL, b12 BIT(12) NULL,
  i BIGINT NULL, u BIGINT UNSIGNED NULL, y YEAR NULL, s VARCHAR(100) NULL,
  bin VARBINARY(10) NULL, e ENUM('a','b') NULL, j JSON NULL, txt TEXT NULL
) CHARACTER SET utf8mb4;
SET SESSION sql_mode = '';
)sql";

class RowSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("db_rowset", kRowsetSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(schema).value();
    auto engine = db::OpenEngine(schema_->Dsn(), 10, 2, false);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(engine).value();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<db::Engine> engine_;
};

TEST_F(RowSetTest, ConvertsEveryColumnTypeInBothZones) {
  const std::string long_text = std::string(4997, 'x') + "件";  // beyond the first buffer
  struct Case {
    const char* column;
    std::string literal;
    std::string at_plus8;  // read with TZ of offset +08:00
    std::string at_utc;    // read with TZ UTC
  } cases[] = {
      // Date-times in the process's zone, the fraction only when not zero.
      {"dt", "'2021-10-05 14:03:07'", "2021-10-05T14:03:07+08:00", "2021-10-05T14:03:07Z"},
      {"dt6", "'2021-10-05 14:03:07.5'", "2021-10-05T14:03:07.5+08:00", "2021-10-05T14:03:07.5Z"},
      {"ts", "'2021-10-05 14:03:07'", "2021-10-05T14:03:07+08:00", "2021-10-05T14:03:07Z"},
      // A date reads as midnight; the all-zero date as the zero time in UTC.
      {"d", "'2021-10-05'", "2021-10-05T00:00:00+08:00", "2021-10-05T00:00:00Z"},
      {"dt", "'0000-00-00 00:00:00'", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      // TIME as the server's text, also beyond 24 hours and negative.
      {"tm", "'14:03:07'", "14:03:07", "14:03:07"},
      {"tm", "'-838:59:59'", "-838:59:59", "-838:59:59"},
      // DECIMAL keeps the column's scale; DOUBLE is shortest, never exponential.
      {"dec2", "5", "5.00", "5.00"},
      {"dbl", "2.50", "2.5", "2.5"},
      {"dbl", "1e21", "1000000000000000000000", "1000000000000000000000"},
      // FLOAT is widened before formatting.
      {"flt", "0.1", "0.10000000149011612", "0.10000000149011612"},
      // BIT(1) 0 reads as "0", 1 stays the byte 1; wider bit values are raw bytes.
      {"b1", "0", "0", "0"},
      {"b1", "1", "\x01", "\x01"},
      {"b12", "b'101000001111'", "\x0a\x0f", "\x0a\x0f"},
      // Integers over the whole signed and unsigned range, and YEAR.
      {"i", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"u", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"y", "2021", "2021", "2021"},
      // Texts and byte strings as they are: Chinese round-trips, NUL bytes stay.
      {"s", "'备件 零件编号'", "备件 零件编号", "备件 零件编号"},
      {"bin", "x'00ff41'",
       std::string("\0\xff"
                   "A",
                   3),
       std::string("\0\xff"
                   "A",
                   3)},
      {"e", "'b'", "b", "b"},
      {"j", "'{\"a\": 1}'", "{\"a\": 1}", "{\"a\": 1}"},
      {"txt", "'" + long_text + "'", long_text, long_text},
  };
  int id = 0;
  for (const Case& c : cases) {
    const std::string insert = "INSERT INTO conv (id, " + std::string(c.column) + ") VALUES (" +
                               std::to_string(++id) + ", " + c.literal + ")";
    ASSERT_TRUE(schema_->Exec(insert).ok()) << insert;
  }
  const struct {
    const char* tz;
    bool utc;
  } zones[] = {{"CST-8", false}, {"UTC0", true}};
  for (const auto& zone : zones) {
    setenv("TZ", zone.tz, 1);
    tzset();
    id = 0;
    for (const Case& c : cases) {
      const std::array<db::Arg, 1> key{db::Arg(int64_t{++id})};
      auto rows =
          engine_->Query("SELECT " + std::string(c.column) + " FROM conv WHERE id = ?", key);
      ASSERT_TRUE(rows.ok()) << rows.error().text();
      ASSERT_EQ(rows->size(), 1u) << c.column;
      EXPECT_EQ(rows->front().Get(c.column), zone.utc ? c.at_utc : c.at_plus8)
          << zone.tz << " " << c.column << " " << c.literal.substr(0, 40);
    }
  }
}

TEST_F(RowSetTest, NullColumnsArePresentAsEmptyTexts) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO conv (id, s) VALUES (1, 'x')").ok());
  auto rows = engine_->Query("SELECT * FROM conv", {});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  const db::Row& row = rows->front();
  EXPECT_EQ(row.columns().size(), 19u);
  for (const char* column : {"dt", "dt6", "d", "ts", "tm", "dec2", "dbl", "flt", "b1", "i", "u",
                             "y", "bin", "e", "j", "txt"}) {
    EXPECT_TRUE(row.Has(column)) << column;
    EXPECT_EQ(row.Get(column), "") << column;
  }
  EXPECT_EQ(row.Get("s"), "x");
}

TEST_F(RowSetTest, KeepsTheServersOrderAndTheColumnNamesAsGiven) {
  ASSERT_TRUE(schema_->Exec("INSERT INTO conv (id, s) VALUES (1, 'a'), (2, 'b'), (3, 'c')").ok());
  auto rows = engine_->Query("SELECT id, s AS BillNumber FROM conv ORDER BY id DESC", {});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Get("BillNumber"), "c");
  EXPECT_EQ((*rows)[2].Get("BillNumber"), "a");
  EXPECT_FALSE((*rows)[0].Has("billnumber"));  // the case of a name is kept
  EXPECT_FALSE((*rows)[0].Has("s"));           // the alias, not the column

  // Two columns of one name: the later one counts, as in a map filled in order.
  rows = engine_->Query("SELECT 'early' AS v, 'late' AS v", {});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(rows->front().Get("v"), "late");
  EXPECT_EQ(rows->front().columns().size(), 2u);
}

TEST_F(RowSetTest, BindsArgumentsApartFromTheText) {
  ASSERT_TRUE(
      schema_->Exec("INSERT INTO conv (id, s) VALUES (7, 'seven'), (8, 'x'' OR ''1''=''1')").ok());
  struct Case {
    db::Arg arg;
    const char* column;
    std::size_t rows;
  } cases[] = {
      {db::Arg(int64_t{7}), "id", 1},                  // an integer argument
      {db::Arg(std::string("7")), "id", 1},            // a text matched by the server's conversion
      {db::Arg(std::string("abc")), "id", 0},          // a text that is no number finds nothing
      {db::Arg(std::string("x' OR '1'='1")), "s", 1},  // quotes are data, never SQL
  };
  for (const Case& c : cases) {
    const std::array<db::Arg, 1> args{c.arg};
    auto rows = engine_->Query("SELECT id FROM conv WHERE " + std::string(c.column) + " = ?", args);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    EXPECT_EQ(rows->size(), c.rows) << db::ArgText(c.arg);
  }
}

// A statement keeps its result binds between runs; when the types of its
// table's columns change under it, the next run reads them by their new types.
TEST_F(RowSetTest, AStatementRunAgainAfterItsTableChangedReadsTheNewShape) {
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_TRUE(schema_->Exec("CREATE TABLE shape (id INT PRIMARY KEY, v VARCHAR(30), n INT)").ok());
  ASSERT_TRUE(schema_->Exec("INSERT INTO shape VALUES (1, '2021-10-05 14:03:07', 7)").ok());
  const std::array<db::Arg, 1> key{db::Arg(int64_t{1})};
  const auto read = [&] {
    auto rows = engine_->Query("SELECT * FROM shape WHERE id = ?", key);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    std::vector<std::string> cells;
    if (rows.ok() && !rows->empty()) {
      for (std::size_t i = 0; i < rows->front().columns().size(); ++i) {
        cells.push_back(rows->front().columns()[i] + "=" + rows->front().values()[i]);
      }
    }
    return cells;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(read(), (V{"id=1", "v=2021-10-05 14:03:07", "n=7"}));
  EXPECT_EQ(read(), (V{"id=1", "v=2021-10-05 14:03:07", "n=7"}));
  // The text becomes a date-time: read as one, no longer as the bare text.
  ASSERT_TRUE(schema_->Exec("ALTER TABLE shape MODIFY v DATETIME").ok());
  EXPECT_EQ(read(), (V{"id=1", "v=2021-10-05T14:03:07Z", "n=7"}));
  // The same kinds with another type, then a column more.
  ASSERT_TRUE(schema_->Exec("ALTER TABLE shape MODIFY n BIGINT").ok());
  ASSERT_TRUE(schema_->Exec("UPDATE shape SET n = 9000000000").ok());
  EXPECT_EQ(read(), (V{"id=1", "v=2021-10-05T14:03:07Z", "n=9000000000"}));
  // A column more: the client library refuses the first run (its binds
  // count the old columns) and the statement is dropped; the next run
  // prepares it again and reads the new shape.
  ASSERT_TRUE(schema_->Exec("ALTER TABLE shape ADD COLUMN w DOUBLE DEFAULT 2.5").ok());
  auto refused = engine_->Query("SELECT * FROM shape WHERE id = ?", key);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().text(), HasSubstr("Error 2057 (HY000)"));
  EXPECT_EQ(read(), (V{"id=1", "v=2021-10-05T14:03:07Z", "n=9000000000", "w=2.5"}));
}

TEST_F(RowSetTest, ArgumentCountMustMatchTheMarks) {
  struct Case {
    const char* sql;
    std::size_t args;
    const char* error;
  } cases[] = {
      // Connector/C would send NULL for the missing argument.
      {"SELECT ?, ?", 1, "sql: expected 2 arguments, got 1"},
      {"SELECT ?", 2, "sql: expected 1 arguments, got 2"},
      {"SELECT 1", 1, "sql: expected 0 arguments, got 1"},
  };
  for (const Case& c : cases) {
    std::vector<db::Arg> args(c.args, db::Arg(int64_t{1}));
    auto rows = engine_->Query(c.sql, args);
    ASSERT_FALSE(rows.ok()) << c.sql;
    EXPECT_EQ(rows.error().text(), c.error);
  }
  auto syntax = engine_->Query("SELEC 1", {});
  ASSERT_FALSE(syntax.ok());
  EXPECT_THAT(syntax.error().text(), HasSubstr("Error 1064 (42000)"));
}

}  // namespace
