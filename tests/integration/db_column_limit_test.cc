// Declared lengths of text columns read from a real MariaDB, and texts made
// to fit them with base::FitUtf8 that the server then takes whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/utf8.h"
#include "db/column_limit.h"
#include "db/engine.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::HasSubstr;

// The write-back tables as demo/schema.sql declares their msg columns, and a
// table of other kinds of column.
constexpr const char* kSchema = R"sql(
CREATE TABLE parts (id BIGINT PRIMARY KEY, msg TEXT NULL) CHARACTER SET utf8mb4;
CREATE TABLE bigpartUse (id BIGINT PRIMARY KEY, msg TEXT NULL) CHARACTER SET utf8mb4;
CREATE TABLE kinds (
  id BIGINT PRIMARY KEY, short_text VARCHAR(10) NULL, tiny TINYTEXT NULL, medium MEDIUMTEXT NULL,
  n INT NULL, latin TEXT CHARACTER SET latin1 NULL
) CHARACTER SET utf8mb4;
INSERT INTO parts VALUES (1, 'old');
INSERT INTO kinds (id) VALUES (1);
)sql";

class ColumnLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("db_column_limit", kSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(schema).value();
    auto engine = db::OpenEngine(schema_->Dsn(), 4, 2, false);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(engine).value();
  }

  // Runs one update on its own; the error, if any.
  base::Error Update(const std::string& sql, const std::string& text) {
    auto session = engine_->NewSession();
    const std::array<db::Arg, 1> args{db::Arg(text)};
    auto affected = session->Exec(sql, args);
    (void)session->Close();
    return affected.error();
  }

  std::unique_ptr<testsupport::TestSchema> schema_;
  std::unique_ptr<db::Engine> engine_;
};

TEST_F(ColumnLimitTest, ReadsBothLengthsOfTextColumns) {
  struct Case {
    const char* table;
    const char* column;
    int64_t max_chars, max_bytes;
  } cases[] = {
      {"parts", "msg", 65535, 65535},       // TEXT counts bytes: both lengths equal
      {"Parts", "MSG", 65535, 65535},       // table and column names in any case
      {"bigpartUse", "msg", 65535, 65535},  // stored as bigpartuse, found by its mixed name
      {"kinds", "short_text", 10, 40},      // VARCHAR counts characters (4 bytes each)
      {"kinds", "tiny", 255, 255},         {"kinds", "medium", 16777215, 16777215},
      {"kinds", "latin", 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    auto limit = db::ReadColumnLimit(*engine_, c.table, c.column);
    ASSERT_TRUE(limit.ok()) << limit.error().text();
    EXPECT_EQ(limit->max_chars, c.max_chars);
    EXPECT_EQ(limit->max_bytes, c.max_bytes);
  }
}

TEST_F(ColumnLimitTest, NamesWhatIsMissingOrNotText) {
  struct Case {
    const char* table;
    const char* column;
    const char* error;
  } cases[] = {
      {"parts", "nosuch", "no column parts.nosuch"},
      {"nosuch", "msg", "no column nosuch.msg"},
      {"kinds", "n", "column kinds.n is not a text column"},
      {"kinds", "id", "column kinds.id is not a text column"},
  };
  for (const Case& c : cases) {
    auto limit = db::ReadColumnLimit(*engine_, c.table, c.column);
    ASSERT_FALSE(limit.ok()) << c.table << "." << c.column;
    EXPECT_EQ(limit.error().text(), c.error);
  }
}

TEST_F(ColumnLimitTest, AnUnreachableServerIsAnError) {
  auto engine = db::OpenEngine("u:p@tcp(127.0.0.1:1)/d", 1, 1, false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  auto limit = db::ReadColumnLimit(**engine, "parts", "msg");
  ASSERT_FALSE(limit.ok());
  EXPECT_THAT(limit.error().text(), HasSubstr("127.0.0.1:1"));
}

// The failure texts that used to be refused (errors 1406 and 1366) are taken
// whole once fitted, and what the server stores is exactly the fitted text.
TEST_F(ColumnLimitTest, FittedTextsAreStoredAsFitted) {
  const std::string bad_bytes = "ERP said \xFF\xFE: \xE4\xB8 and \xED\xA0\x80 ";
  struct Case {
    const char* table;
    const char* column;
    std::string text;
  } cases[] = {
      {"parts", "msg", bad_bytes},                // invalid UTF-8 (1366)
      {"parts", "msg", std::string(70000, 'x')},  // over 65,535 bytes (1406)
      {"parts", "msg",
       bad_bytes + std::string(30000, 'x') +
           [] {
             std::string s;
             for (int i = 0; i < 20000; ++i) s += "错";  // 3 bytes each: past the byte limit
             return s;
           }()},
      {"kinds", "short_text", "中文字符中文字符中文字符"},  // 12 characters into VARCHAR(10)
      {"kinds", "short_text", "😀😀😀😀😀😀😀😀😀😀😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + ", " + std::to_string(c.text.size()) + " bytes");
    const std::string update =
        std::string("UPDATE ") + c.table + " SET " + c.column + " = ? WHERE id = 1";
    EXPECT_FALSE(Update(update, c.text).ok()) << "the unfitted text was accepted";

    auto limit = db::ReadColumnLimit(*engine_, c.table, c.column);
    ASSERT_TRUE(limit.ok()) << limit.error().text();
    const std::string fitted = base::FitUtf8(c.text, static_cast<std::size_t>(limit->max_chars),
                                             static_cast<std::size_t>(limit->max_bytes));
    const base::Error err = Update(update, fitted);
    ASSERT_TRUE(err.ok()) << err.text();
    auto stored =
        schema_->Select(std::string("SELECT ") + c.column + " FROM " + c.table + " WHERE id = 1");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().front(), fitted);
  }
}

}  // namespace
