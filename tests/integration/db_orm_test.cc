// The ORM handle against a real MariaDB: the batch's selection of spare-part
// records, and the reports of a failed open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/text.h"
#include "db/orm.h"
#include "tests/support/mariadb.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Created as `parts`, read as `Parts`: the server compares table names
// without regard to case.
constexpr const char* kOrmSchema = R"sql(
CREATE TABLE parts (
  id BIGINT PRIMARY KEY, partCode VARCHAR(40), name VARCHAR(40), specification VARCHAR(40),
  unit VARCHAR(10), category VARCHAR(40), note VARCHAR(40), purpose VARCHAR(40),
  category2 VARCHAR(40), category3 VARCHAR(40), picpath VARCHAR(80), workflowNote VARCHAR(40),
  msg VARCHAR(200), categoryId BIGINT, categoryId2 BIGINT, categoryId3 BIGINT, isCommon INT,
  createPersonId BIGINT, enable TINYINT, statue INT, chargeId BIGINT, issync INT,
  created_at DATETIME, modifyTime DATETIME(3), chargeDate DATETIME, extra VARCHAR(10)
) CHARACTER SET utf8mb4;
INSERT INTO parts VALUES
  (11, 'P-011', '轴承', '6204', '个', 'cat', 'note', 'purpose', 'c2', 'c3', '/p/11.png', 'wf',
   'timeout', 101, 102, 103, 1, 7, 1, 1, 9, 0,
   '2021-10-05 14:03:07', '2021-10-05 14:03:07.250', '2022-01-02 03:04:05', 'ignored');
INSERT INTO parts (id, msg, statue, issync) VALUES
  (12, 'eas登录失败', 1, 0),  -- every other column NULL
  (13, '', 1, 0),            -- no message: not resent
  (14, NULL, 1, 0),          -- no message either
  (15, 'err', 2, 0),         -- another status
  (16, 'err', 1, 1);         -- already synchronised
)sql";

class OrmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CST-8", 1);
    tzset();
    auto schema = testsupport::TestSchema::Create("db_orm", kOrmSchema);
    ASSERT_TRUE(schema.ok()) << schema.error().text();
    schema_ = std::move(schema).value();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  static int64_t Micros(db::TimePoint p) {
    return std::chrono::duration_cast<std::chrono::microseconds>(p.time_since_epoch()).count();
  }

  // Opens a Dao from `dsn` as if called from `where`; what it wrote on standard output and error.
  // The handle keeps writing to the sink it was opened with: LaterOutput
  // reads what it wrote after opening.
  db::Dao OpenCapturing(const std::string& dsn, std::string& out, std::string& err,
                        std::source_location where = std::source_location::current()) {
    config::Config conf;
    conf.DB.DSN = dsn;
    sinks_.push_back(std::make_unique<base::Sink>());
    db::Dao dao = db::New(conf, *sinks_.back(), where);
    out = sinks_.back()->Text(base::Sink::kOut);
    err = sinks_.back()->Text(base::Sink::kErr);
    opened_out_ = out.size();
    return dao;
  }
  std::string LaterOutput() const {
    return sinks_.back()->Text(base::Sink::kOut).substr(opened_out_);
  }

  std::vector<std::unique_ptr<base::Sink>> sinks_;
  std::size_t opened_out_ = 0;
  std::unique_ptr<testsupport::TestSchema> schema_;
};

TEST_F(OrmTest, SelectsFailedUnsynchronisedRecordsWithEveryField) {
  std::string out, err;
  const db::Dao dao = OpenCapturing(schema_->Dsn(), out, err);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  auto parts = dao.SelectResendParts();
  ASSERT_TRUE(parts.ok()) << parts.error().text();
  ASSERT_EQ(parts->size(), 2u);

  const db::Parts& p = (*parts)[0];
  EXPECT_EQ(p.ID, 11);
  EXPECT_EQ(p.PartCode, "P-011");
  EXPECT_EQ(p.Name, "轴承");
  EXPECT_EQ(p.Specification, "6204");
  EXPECT_EQ(p.Unit, "个");
  EXPECT_EQ(p.Category, "cat");
  EXPECT_EQ(p.Note, "note");
  EXPECT_EQ(p.Purpose, "purpose");
  EXPECT_EQ(p.Category2, "c2");
  EXPECT_EQ(p.Category3, "c3");
  EXPECT_EQ(p.Picpath, "/p/11.png");
  EXPECT_EQ(p.WorkflowNote, "wf");
  EXPECT_EQ(p.Msg, "timeout");
  EXPECT_EQ(p.CategoryId, 101);
  EXPECT_EQ(p.CategoryId2, 102);
  EXPECT_EQ(p.CategoryId3, 103);
  EXPECT_EQ(p.IsCommon, 1);
  EXPECT_EQ(p.CreatePersonId, 7);
  EXPECT_EQ(p.Enable, 1);
  EXPECT_EQ(p.Statue, 1);
  EXPECT_EQ(p.ChargeId, 9);
  EXPECT_EQ(p.Issync, 0);
  // Local wall times at +08:00: 2021-10-05T06:03:07Z and so on.
  EXPECT_EQ(Micros(p.CreatedAt), 1633413787000000);
  EXPECT_EQ(Micros(p.ModifyTime), 1633413787250000);
  EXPECT_EQ(Micros(p.ChargeDate), 1641063845000000);

  // NULL reads as each field's zero value.
  const db::Parts& n = (*parts)[1];
  EXPECT_EQ(n.ID, 12);
  EXPECT_EQ(n.Msg, "eas登录失败");
  EXPECT_EQ(n.Statue, 1);
  EXPECT_EQ(n.PartCode, "");
  EXPECT_EQ(n.Unit, "");
  EXPECT_EQ(n.CategoryId, 0);
  EXPECT_EQ(n.ChargeId, 0);
  EXPECT_EQ(n.CreatedAt, db::TimePoint{});
  EXPECT_EQ(n.ChargeDate, db::TimePoint{});
}

TEST_F(OrmTest, WrongPasswordIsReportedWithTheTargetMasked) {
  const std::string good = schema_->server().password;
  std::string dsn = schema_->Dsn();
  const std::string wrong = "Wr0ngPassw0rd";
  dsn.replace(dsn.find(":" + good + "@") + 1, good.size(), wrong);
  std::string out, err;
  const int line = __LINE__ + 1;
  const db::Dao dao = OpenCapturing(dsn, out, err);
  // The ORM's own line on standard output, at the caller's location.
  EXPECT_THAT(out, HasSubstr("\r\n"));
  EXPECT_THAT(out, HasSubstr("db_orm_test.cc:" + std::to_string(line)));
  EXPECT_THAT(out,
              HasSubstr("[error] \033[0mfailed to initialize database, got error connect to "));
  EXPECT_THAT(out, HasSubstr("Error 1045 (28000): Access denied"));
  // The standard logger's two lines: the wrapped error, then the masked target.
  EXPECT_THAT(err, HasSubstr("model.Setup err: connect to "));
  EXPECT_THAT(err, HasSubstr(base::ReplaceAll(dsn, wrong, base::kMask) + "\n"));
  EXPECT_THAT(out + err, Not(HasSubstr(wrong)));

  // The handle exists; its statements fail and say so on standard output.
  auto parts = dao.SelectResendParts();
  const std::string failed = LaterOutput();
  ASSERT_FALSE(parts.ok());
  EXPECT_THAT(failed, HasSubstr("[rows:-]\033[0m SELECT * FROM `Parts` WHERE msg <>'' AND "
                                "statue = 1 AND issync = 0"));
  EXPECT_THAT(failed, Not(HasSubstr(wrong)));
}

TEST_F(OrmTest, AddressDefaultsReachPort3306) {
  struct Case {
    const char* dsn;
    const char* target;
  } cases[] = {
      {"u:Secr3t@tcp(localhost)/d?parseTime=True", "connect to localhost:3306: "},
      {"u:Secr3t@tcp()/d?parseTime=True", "connect to 127.0.0.1:3306: "},
  };
  for (const Case& c : cases) {
    std::string out, err;
    const db::Dao dao = OpenCapturing(c.dsn, out, err);
    EXPECT_THAT(out, HasSubstr(std::string("got error ") + c.target)) << c.dsn;
    EXPECT_THAT(err, HasSubstr(std::string("model.Setup err: ") + c.target)) << c.dsn;
    EXPECT_THAT(out + err, Not(HasSubstr("Secr3t")));
  }
}

TEST_F(OrmTest, UnreadableConnectionTextGivesAHandleThatFails) {
  std::string out, err;
  const db::Dao dao = OpenCapturing("u:Secr3t@tcp(h", out, err);
  EXPECT_THAT(out, HasSubstr("failed to initialize database, got error invalid DSN"));
  // Where the password ends cannot be told: all after the user name goes.
  EXPECT_THAT(err, HasSubstr("u:******\n"));
  EXPECT_THAT(out + err, Not(HasSubstr("Secr3t")));
  ASSERT_NE(dao.DB, nullptr);
  auto parts = dao.SelectResendParts();
  EXPECT_THAT(LaterOutput(), HasSubstr("invalid DSN"));
  ASSERT_FALSE(parts.ok());
  EXPECT_FALSE(db::Dao{}.SelectResendParts().ok());  // a Dao never opened fails too
}

}  // namespace
