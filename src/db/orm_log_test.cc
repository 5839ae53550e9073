/*
 * Pins the text of the log messages, escape codes included, so a change of colour, order or
 * spacing fails here. The tests write the codes out instead of using the header's constants, which
 * means a changed constant is caught too.
 */
#include "db/orm_log.h"

#include <gtest/gtest.h>

#include <array>

namespace db::ormlog {
namespace {

TEST(OrmLogTest, FailureMessageHasLocationTagAndColours) {
  const auto where = std::source_location::current();
  // Built from the same where, so edits that move the test leave it valid.
  const std::string loc = std::string(where.file_name()) + ":" + std::to_string(where.line());
  EXPECT_EQ(FailureMessage(where, "failed to initialize database, got error boom"),
            "\033[35m" + loc +
                "\n\033[0m\033[31m[error] \033[0mfailed to initialize database, "
                "got error boom");
}

TEST(OrmLogTest, FailedStatementHasErrorDurationRowsAndStatement) {
  const auto where = std::source_location::current();
  const std::string loc = std::string(where.file_name()) + ":" + std::to_string(where.line());
  const std::array<Arg, 2> args{Arg(int64_t{1}), Arg(int64_t{0})};
  const std::string sql = ExplainSql("SELECT * FROM `Parts` WHERE statue = ? AND issync = ?", args);
  // 1234 microseconds are 1,234,000 ns, hence 1.234ms, and -1 rows shows as a dash.
  EXPECT_EQ(FailedStatement(where, base::Error("Error 1146 (42S02): no table"),
                            std::chrono::microseconds(1234), -1, sql),
            "\033[31;1m" + loc + " \033[35;1mError 1146 (42S02): no table\n\033[0m" +
                "\033[33m[1.234ms] \033[34;1m[rows:-]\033[0m SELECT * FROM `Parts` WHERE "
                "statue = 1 AND issync = 0");
  EXPECT_NE(FailedStatement(where, base::Error("x"), {}, 3, "S").find("[rows:3]"),
            std::string::npos);
}

TEST(OrmLogTest, ExplainSqlQuotesTextsAndKeepsSurplusMarks) {
  // Two arguments for three marks: the third ? must survive.
  const std::array<Arg, 2> args{Arg(std::string("it's")), Arg(int64_t{-5})};
  EXPECT_EQ(ExplainSql("a = ? AND b = ? AND c = ?", args), "a = 'it''s' AND b = -5 AND c = ?");
}

}  // namespace
}  // namespace db::ormlog
