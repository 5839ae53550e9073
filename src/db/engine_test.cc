#include "db/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "config/settings.h"
#include "db/dsn.h"
#include "db/engine_options.h"

namespace db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Nothing listens on port 1 of the loopback address: every connection attempt
// is refused at once.
constexpr const char* kNowhere = "u:Secr3tPw@tcp(127.0.0.1:1)/d?charset=utf8&parseTime=True";

TEST(EngineTest, EmptyStatementFailsWithoutContactingTheServer) {
  auto engine = OpenEngine(kNowhere, 10, 2, false);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  auto rows = (*engine)->Query("", {});
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().text(), "Table not found");
  // The same engine with a real statement does try to connect, and says where.
  rows = (*engine)->Query("SELECT 1", {});
  ASSERT_FALSE(rows.ok());
  EXPECT_THAT(rows.error().text(), HasSubstr("connect to 127.0.0.1:1: Error 2002"));
  EXPECT_THAT(rows.error().text(), Not(HasSubstr("Secr3tPw")));
}

TEST(EngineTest, SessionWithoutTransactionCommitsAndRollsBackNothing) {
  auto engine = OpenEngine(kNowhere, 10, 2, false);
  ASSERT_TRUE(engine.ok());
  auto session = (*engine)->NewSession();
  // The begin cannot get a connection: the session stays in ordinary mode.
  EXPECT_FALSE(session->Begin().ok());
  EXPECT_TRUE(session->Commit().ok());
  EXPECT_TRUE(session->Rollback().ok());
  EXPECT_TRUE(session->Close().ok());
  EXPECT_TRUE(session->Close().ok());  // a second close does nothing
  const std::array<Arg, 1> args{Arg(int64_t{1})};
  auto after = session->Exec("UPDATE t SET a = ?", args);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "sql: session is closed");
}

TEST(SqlInitTest, RefusesWhatItCannotRead) {
  struct Case {
    const char* driver;
    const char* dsn;
    const char* error;
  } cases[] = {
      {"postgres", "u:pw@tcp(h)/d", "sql: unknown driver \"postgres\""},
      {"mysql", "u:Secr3tPw@tcp(h:port)/d", "invalid DSN: invalid port in address"},
      {"mysql", "u:Secr3tPw@tcp(h)", "invalid DSN: missing the slash separating the database name"},
  };
  base::Sink sink;
  for (const Case& c : cases) {
    const auto engine = SQLInit(c.driver, c.dsn, 1000, 10, false, sink);
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(engine.error().text(), c.error);
  }
}

TEST(SetupTest, UnreadableConnectionTextFailsWithoutThePassword) {
  config::Database settings;
  settings.User = "easync";
  settings.Password = "Secr3tPw";
  settings.Host = "dbhost:99999";
  settings.Name = "spare";
  base::Sink sink;
  const auto engine = db::Setup(settings, sink);
  ASSERT_FALSE(engine.ok());
  EXPECT_THAT(engine.error().text(),
              ::testing::AllOf(HasSubstr("invalid DSN: invalid port in address"),
                               Not(HasSubstr("Secr3tPw"))));
}

// Without Tls and TlsCaFile the text is the fixed one; with them the options
// follow it, the file name escaped so that it reads back as written.
TEST(SetupTest, TlsKeysAddTheirOptionsOnlyWhenSet) {
  config::Database settings;
  settings.User = "easync";
  settings.Password = "pw";
  settings.Host = "dbhost";
  settings.Name = "spare";
  EXPECT_EQ(ConnectionText(settings),
            "easync:pw@tcp(dbhost)/spare?charset=utf8&parseTime=True&loc=Local");
  settings.Tls = "true";
  settings.TlsCaFile = "/etc/mysql/ca&1.pem";
  auto dsn = ParseDsn(ConnectionText(settings));
  ASSERT_TRUE(dsn.ok()) << dsn.error().text();
  EXPECT_EQ(dsn->options.tls, TlsMode::kVerify);
  EXPECT_EQ(dsn->options.tls_ca_file, "/etc/mysql/ca&1.pem");
  EXPECT_EQ(dsn->name, "spare");
  EXPECT_TRUE(dsn->unsupported.empty());
  settings.Tls = "always";
  base::Sink sink;
  const auto engine = db::Setup(settings, sink);
  ASSERT_FALSE(engine.ok());
  EXPECT_THAT(engine.error().text(),
              HasSubstr("tls must be true, skip-verify, preferred or false"));
}

}  // namespace
}  // namespace db
