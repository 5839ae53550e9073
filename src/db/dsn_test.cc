#include "db/dsn.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(ParseDsnTest, ReadsEveryPart) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    const char* host;
    unsigned port;
    const char* name;
  } cases[] = {
      // The engine's own form, as Setup fills it.
      {"u:pw@tcp(db.example:3307)/spare?charset=utf8&parseTime=True&loc=Local", "u", "pw",
       "db.example", 3307, "spare"},
      // A host without a port must reach 3306, not fail or keep port 0.
      {"u:pw@tcp(dbhost)/spare", "u", "pw", "dbhost", 3306, "spare"},
      // An empty address means 127.0.0.1:3306, not the client library's socket default.
      {"u:pw@tcp()/spare", "u", "pw", "127.0.0.1", 3306, "spare"},
      // No address at all: the same default.
      {"u:pw@/spare", "u", "pw", "127.0.0.1", 3306, "spare"},
      // The password runs to the last "@" and keeps further ":", "@" and "/".
      {"u:p:a@s/s@w@tcp(h:1)/spare", "u", "p:a@s/s@w", "h", 1, "spare"},
      // The user ends at the first ":".
      {"root::x@tcp(h)/d", "root", ":x", "h", 3306, "d"},
      // No password, no credentials.
      {"u@tcp(h)/d", "u", "", "h", 3306, "d"},
      {"tcp(h)/d", "", "", "h", 3306, "d"},
      // Bracketed IPv6 address, with and without port.
      {"u:p@tcp([::1]:3310)/d", "u", "p", "::1", 3310, "d"},
      {"u:p@tcp([::1])/d", "u", "p", "::1", 3306, "d"},
      // An empty database name is allowed.
      {"u:p@tcp(h)/", "u", "p", "h", 3306, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = ParseDsn(c.text);
    ASSERT_TRUE(dsn.ok()) << dsn.error().text();
    EXPECT_EQ(dsn->user, c.user);
    EXPECT_EQ(dsn->password, c.password);
    EXPECT_EQ(dsn->host, c.host);
    EXPECT_EQ(dsn->port, c.port);
    EXPECT_EQ(dsn->name, c.name);
  }
}

TEST(ParseDsnTest, ReadsTheOptions) {
  auto dsn = ParseDsn("u:p@tcp(h)/d?charset=utf8&parseTime=True&loc=Local");
  ASSERT_TRUE(dsn.ok());
  EXPECT_EQ(dsn->charset, "utf8");
  EXPECT_TRUE(dsn->parse_time);
  EXPECT_EQ(dsn->loc, TimeZoneMode::kLocal);

  dsn = ParseDsn("u:p@tcp(h)/d?parseTime=false&loc=UTC&timeout=5s");
  ASSERT_TRUE(dsn.ok()) << dsn.error().text();
  EXPECT_EQ(dsn->charset, "");
  EXPECT_FALSE(dsn->parse_time);
  EXPECT_EQ(dsn->loc, TimeZoneMode::kUtc);
}

TEST(ParseDsnTest, ReadsTheConnectionOptions) {
  auto dsn = ParseDsn(
      "u:p@tcp(h)/"
      "d?tls=skip-verify&tlsCaFile=%2Fetc%2Fssl%2Fca%26b.pem&timeout=1m30s&readTimeout=500ms&"
      "writeTimeout=0");
  ASSERT_TRUE(dsn.ok()) << dsn.error().text();
  EXPECT_EQ(dsn->options.tls, TlsMode::kSkipVerify);
  EXPECT_EQ(dsn->options.tls_ca_file, "/etc/ssl/ca&b.pem");
  EXPECT_EQ(dsn->options.connect_timeout, 90U);
  EXPECT_EQ(dsn->options.read_timeout, 1U);  // a part of a second counts as one
  EXPECT_EQ(dsn->options.write_timeout, 0U);
  EXPECT_TRUE(dsn->unsupported.empty());

  dsn = ParseDsn("u:p@tcp(h)/d");
  ASSERT_TRUE(dsn.ok());
  EXPECT_EQ(dsn->options.tls, TlsMode::kOff);
  EXPECT_FALSE(dsn->options.connect_timeout.has_value());
  EXPECT_FALSE(dsn->options.read_timeout.has_value());

  struct Mode {
    const char* value;
    TlsMode mode;
  } modes[] = {{"true", TlsMode::kVerify},         {"1", TlsMode::kVerify},
               {"false", TlsMode::kOff},           {"False", TlsMode::kOff},
               {"preferred", TlsMode::kPreferred}, {"skip-verify", TlsMode::kSkipVerify}};
  for (const Mode& m : modes) {
    dsn = ParseDsn(std::string("u:p@tcp(h)/d?tls=") + m.value);
    ASSERT_TRUE(dsn.ok()) << m.value;
    EXPECT_EQ(dsn->options.tls, m.mode) << m.value;
  }
}

TEST(EscapeDsnValueTest, AFileNameReadsBackUnchanged) {
  const std::string path = "/etc/my sql/ca&1?x=%#.pem";
  const std::string escaped = EscapeDsnValue(path);
  EXPECT_EQ(escaped.find_first_of("/&?=#"), std::string::npos) << escaped;
  auto dsn = ParseDsn("u:p@tcp(h)/d?tlsCaFile=" + escaped + "&tls=true");
  ASSERT_TRUE(dsn.ok()) << dsn.error().text();
  EXPECT_EQ(dsn->options.tls_ca_file, path);
  EXPECT_EQ(dsn->name, "d");
}

TEST(ParseDsnTest, ListsTheOptionsNothingActsOnByNameOnly) {
  auto dsn = ParseDsn(
      "u:p@tcp(h)/d?charset=utf8&collation=utf8mb4_bin&serverPubKey=Sup3rSecret&tls=true&"
      "allowCleartextPasswords=1");
  ASSERT_TRUE(dsn.ok()) << dsn.error().text();
  EXPECT_EQ(dsn->unsupported,
            (std::vector<std::string>{"collation", "serverPubKey", "allowCleartextPasswords"}));
  EXPECT_EQ(dsn->options.tls, TlsMode::kVerify);
}

TEST(ParseTimeoutSecondsTest, ReadsDurations) {
  struct Case {
    const char* text;
    unsigned seconds;
  } cases[] = {{"0", 0},      {"30s", 30}, {"1m", 60}, {"1h2m3s", 3723}, {"1.5s", 2},
               {"1500ms", 2}, {"1ns", 1},  {"2us", 1}, {".5s", 1},       {"90s", 90}};
  for (const Case& c : cases) {
    auto got = ParseTimeoutSeconds(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.seconds) << c.text;
  }
  for (const char* bad : {"", "30", "s", "1x", "-1s", "1.s.", "1m 30s", "5000000000s"}) {
    EXPECT_FALSE(ParseTimeoutSeconds(bad).ok()) << bad;
  }
}

TEST(ParseDsnTest, RejectsUnreadableTextsWithoutShowingThePassword) {
  constexpr const char* kSecret = "Sup3rSecret";
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {std::string("u:") + kSecret + "@tcp(h)", "missing the slash"},
      {std::string("u:") + kSecret + "@tcp(h/d", "not terminated"},
      {std::string("u:") + kSecret + "@udp(h)/d", "unknown network"},
      {std::string("u:") + kSecret + "@tcp(h:99999)/d", "invalid port"},
      {std::string("u:") + kSecret + "@tcp(h:x)/d", "invalid port"},
      {std::string("u:") + kSecret + "@tcp(a:b:c)/d", "too many colons"},
      {std::string("u:") + kSecret + "@tcp(h)/d?parseTime=maybe", "parseTime"},
      {std::string("u:") + kSecret + "@tcp(h)/d?loc=Mars", "loc"},
      {std::string("u:") + kSecret + "@tcp(h)/d?" + kSecret, "option without value"},
      {std::string("u:") + kSecret + "@tcp(h)/d?tls=" + kSecret, "tls must be true"},
      {std::string("u:") + kSecret + "@tcp(h)/d?timeout=" + kSecret, "timeout is not a duration"},
      {std::string("u:") + kSecret + "@tcp(h)/d?readTimeout=3", "readTimeout is not a duration"},
      {std::string("u:") + kSecret + "@tcp(h)/d?tlsCaFile=%2" + kSecret, "bad %-escape"},
      {std::string("u:") + kSecret + "@tcp(h)/d?tlsCaFile=a%2", "bad %-escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dsn = ParseDsn(c.text);
    ASSERT_FALSE(dsn.ok());
    EXPECT_NE(dsn.error().text().find(c.reason), std::string::npos) << dsn.error().text();
    EXPECT_EQ(dsn.error().text().find(kSecret), std::string::npos) << dsn.error().text();
  }
}

TEST(MaskDsnTest, HidesEveryOccurrenceOfThePassword) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"u:pw@tcp(h:1)/d?loc=Local", "u:******@tcp(h:1)/d?loc=Local"},
      // The password also appears in the database name.
      {"u:abc@tcp(h)/abc_db", "u:******@tcp(h)/******_db"},
      // Passwords holding "@" and "/".
      {"u:a@b/c@tcp(h)/d", "u:******@tcp(h)/d"},
      // Nothing to hide.
      {"u@tcp(h)/d", "u@tcp(h)/d"},
      // Values of options nothing acts on are not known to be harmless.
      {"u:pw@tcp(h)/d?charset=utf8&serverPubKey=k3y&loc=UTC&x=1",
       "u:******@tcp(h)/d?charset=utf8&serverPubKey=******&loc=UTC&x=******"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskDsn(c.text), c.masked) << c.text;
}

// A text that cannot be parsed cannot say where its password ends: only the
// user name is left, and the secret "secret" shows in none of them.
TEST(MaskDsnTest, UnreadableTextsKeepOnlyTheUserName) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"u:secret@tcp(h", "u:******"},                   // address not closed
      {"easync_test:secret/s8", "easync_test:******"},  // no "@": there was no mask at all
      {"u:secret", "u:******"},                         // no "/" either
      {"u:se:cret@tcp(h:x)/d", "u:******"},             // a ":" inside the password, bad port
      {"u:secret@unix(/run/s)/d", "u:******"},          // unknown network
      {"u:secret@tcp(h)/d?loc=Mars", "u:******"},       // a bad option after a good address
      {"u@secret(h)/d", "u@******"},                    // no password, the rest still goes
      {"secret", "******"},                             // a password alone: no user name
      {"secret/d", "******"},
      {"", ""},  // nothing to hide: stays empty
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(ParseDsn(c.text).ok()) << c.text;
    const std::string masked = MaskDsn(c.text);
    EXPECT_EQ(masked, c.masked) << c.text;
    EXPECT_EQ(masked.find("secret"), std::string::npos) << c.text;
  }
}

}  // namespace
}  // namespace db
