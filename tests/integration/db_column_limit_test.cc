// Declared lengths of text columns read from a real MariaDB, and texts made
// to fit them with base::FitUtf8 that the server then takes whole.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "db/column_limit.h"
#include "db/engine.h"
#include "logging/log.h"
#include "synceas/msg_fitter.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::HasSubstr;

// The write-back tables as demo/schema.sql declares their msg columns, and a
// table of other kinds of column.
constexpr const char* kColumnLimitSchema = R"sql(
CREATE TABLE parts (id BIGINT PRIMARY KEY, msg TEXT NULL) CHARACTER SET utf8mb4;
CREATE TABLE bigpartUse (id BIGINT PRIMARY KEY, msg TEXT NULL) CHARACTER SET utf8mb4;
CREATE TABLE kinds (
  id BIGINT PRIMARY KEY, short_text VARCHAR(10) NULL, tiny TINYTEXT NULL, medium MEDIUMTEXT NULL,
  n INT NULL, latin TEXT CHARACTER SET latin1 NULL,
  mb3 VARCHAR(8) CHARACTER SET utf8mb3 NULL, mb3_text TEXT CHARACTER SET utf8mb3 NULL,
  old_utf8 VARCHAR(8) CHARACTER SET utf8 NULL, latin_short VARCHAR(6) CHARACTER SET latin1 NULL,
  mb4 VARCHAR(10) CHARACTER SET utf8mb4 NULL, gbk_short VARCHAR(4) CHARACTER SET gbk NULL,
  bytes VARBINARY(8) NULL
) CHARACTER SET utf8mb4;
INSERT INTO parts VALUES (1, 'old');
INSERT INTO kinds (id) VALUES (1);
)sql";

// One code point in UTF-8.
std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

class ColumnLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = testsupport::TestSchema::Create("db_column_limit", kColumnLimitSchema);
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

// The set is read with the lengths and tells which characters the column holds.
TEST_F(ColumnLimitTest, ReadsTheCharacterSet) {
  using base::Repertoire;
  struct Case {
    const char* column;
    const char* charset;
    Repertoire repertoire;
  } cases[] = {
      {"mb4", "utf8mb4", Repertoire::kUnicode},
      {"mb3", "utf8mb3", Repertoire::kBmp},
      {"mb3_text", "utf8mb3", Repertoire::kBmp},
      {"old_utf8", "utf8mb3", Repertoire::kBmp},  // declared utf8, reported as utf8mb3
      {"latin", "latin1", Repertoire::kLatin1},
      {"gbk_short", "gbk", Repertoire::kOther},  // a set not known: ASCII at 4 bytes
      {"bytes", "", Repertoire::kUnicode},       // binary: no set, bytes as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    auto limit = db::ReadColumnLimit(*engine_, "kinds", c.column);
    ASSERT_TRUE(limit.ok()) << limit.error().text();
    EXPECT_EQ(limit->charset, c.charset);
    EXPECT_EQ(limit->repertoire(), c.repertoire);
  }
}

// Texts the column's set cannot hold were refused (error 1366) and the old
// value stayed; fitted to set and length they are stored exactly as fitted.
TEST_F(ColumnLimitTest, TextsFittedToTheSetAreStoredAsFitted) {
  struct Case {
    const char* column;
    std::string text;
    bool refused;      // the server refuses the text as it is
    std::string want;  // what is stored once fitted
  } cases[] = {
      // 4-byte characters into utf8mb3: "?" each, the rest kept.
      {"mb3", "拒绝 😀!", true, "拒绝 ?!"},
      {"mb3_text", "库存不足😀😀 \xFF", true, "库存不足?? \uFFFD"},  // U+FFFD is in utf8mb3
      {"old_utf8", "😀", true, "?"},
      // CJK into latin1: "?" each; é and € are latin1's own; U+FFFD is not.
      {"latin", "物料 é € \xFF", true, "?? é € ?"},
      // latin1 counts é as one byte: six of them fill VARCHAR(6).
      {"latin_short", "éééééé中", true, "éééééé"},
      // utf8mb4 holds the emoji and CJK; only the length cuts.
      {"mb4", "物料编码已存在😀😀😀😀", true, "物料编码已存在😀😀😀"},
      // A set not known here keeps ASCII only, at 4 bytes a character: two
      // of them fill the 8 bytes of gbk VARCHAR(4), which would take it all.
      {"gbk_short", "ab中文", false, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string update = std::string("UPDATE kinds SET ") + c.column + " = ? WHERE id = 1";
    EXPECT_EQ(Update(update, c.text).ok(), !c.refused) << "the text as it is";
    auto limit = db::ReadColumnLimit(*engine_, "kinds", c.column);
    ASSERT_TRUE(limit.ok()) << limit.error().text();
    const std::string fitted =
        base::FitUtf8(c.text, static_cast<std::size_t>(limit->max_chars),
                      static_cast<std::size_t>(limit->max_bytes), limit->repertoire());
    EXPECT_EQ(fitted, c.want);
    const base::Error err = Update(update, fitted);
    ASSERT_TRUE(err.ok()) << err.text();
    auto stored = schema_->Select(std::string("SELECT ") + c.column + " FROM kinds WHERE id = 1");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().front(), fitted);
  }
}

// The characters kept for latin1 and utf8mb3 are exactly those the server
// takes: each one kept is stored, each one replaced is refused.
TEST_F(ColumnLimitTest, TheRepertoiresAgreeWithTheServer) {
  std::vector<char32_t> points;
  for (char32_t cp = 1; cp < 0x300; ++cp) points.push_back(cp);
  for (int cp : {0x2013, 0x2018, 0x201E, 0x2022, 0x2026, 0x2030, 0x20AC, 0x2122, 0x2212, 0x4E2D,
                 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF}) {
    points.push_back(static_cast<char32_t>(cp));
  }
  struct Set {
    const char* column;
    base::Repertoire repertoire;
  } sets[] = {{"latin", base::Repertoire::kLatin1}, {"mb3_text", base::Repertoire::kBmp}};
  for (const Set& set : sets) {
    for (char32_t cp : points) {
      const std::string ch = base::FitUtf8(Utf8(cp), base::kNoLimit);  // valid by construction
      const bool kept = base::FitUtf8(ch, base::kNoLimit, base::kNoLimit, set.repertoire) == ch;
      const base::Error err =
          Update(std::string("UPDATE kinds SET ") + set.column + " = ? WHERE id = 1", ch);
      EXPECT_EQ(err.ok(), kept) << set.column << " U+" << std::hex << static_cast<uint32_t>(cp)
                                << ": " << err.text();
    }
  }
}

// The fitter reads the set with the length, once, and fits to both.
TEST_F(ColumnLimitTest, TheMsgFitterFitsToTheSetOfEachTable) {
  ASSERT_TRUE(schema_
                  ->Exec("CREATE TABLE m3 (id BIGINT PRIMARY KEY, msg VARCHAR(5) CHARACTER SET "
                         "utf8mb3);"
                         "CREATE TABLE l1 (id BIGINT PRIMARY KEY, msg TEXT CHARACTER SET latin1);"
                         "INSERT INTO m3 VALUES (1, 'old'); INSERT INTO l1 VALUES (1, 'old')")
                  .ok());
  logging::MemoryLog log;
  synceas::MsgFitter fitter(*engine_, log);
  struct Case {
    const char* table;
    std::string text, want;
  } cases[] = {
      {"m3", "😀拒绝😀😀😀", "?拒绝??"},  // the set first, then five characters
      {"M3", "ok😀", "ok?"},           // the kept limits, found by any case
      {"l1", "数量不足: qty < 0 ✓", "????: qty < 0 ?"},
      {"parts", "物料😀", "物料😀"},  // utf8mb4 TEXT keeps it all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string fitted = fitter.Fit(c.table, c.text);
    EXPECT_EQ(fitted, c.want);
    const base::Error err =
        Update(std::string("UPDATE ") + c.table + " SET msg = ? WHERE id = 1", fitted);
    ASSERT_TRUE(err.ok()) << err.text();
    auto stored = schema_->Select(std::string("SELECT msg FROM ") + c.table + " WHERE id = 1");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    EXPECT_EQ(stored->front().front(), c.want);
  }
}

}  // namespace
