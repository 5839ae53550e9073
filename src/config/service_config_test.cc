/*
 * Exercises Init, ConfPath and ClientTimeLimit against real files in temporary directories.
 * InitWith writes the given text to a fresh ConfDir, loads it into the shared Conf and returns the
 * error as a log line, after which the directory is removed. The tests then inspect Conf, which
 * holds only what the latest call loaded, so checks must come before the next InitWith.
 */
#include "config/service_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace config {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A program directory with conf/conf.toml holding `toml` (none when nullopt).
class ConfDir {
 public:
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. The
  // added slash matters because ConfPath appends to the directory without a separator.
  explicit ConfDir(std::optional<std::string_view> toml) {
    char pattern[] = "/tmp/easync-conf-XXXXXX";
    dir_ = std::string(::mkdtemp(pattern)) + "/";
    std::filesystem::create_directories(dir_ + "conf");
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // Init reads it. With nullopt the conf directory exists but the file does not.
    if (toml) std::ofstream(dir_ + "conf/conf.toml") << *toml;
  }
  ~ConfDir() { std::filesystem::remove_all(dir_); }
  // A copy would remove the same directory a second time, and too early for the other object.
  ConfDir(const ConfDir&) = delete;
  ConfDir& operator=(const ConfDir&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Shared by the tests, which is why stale values from an earlier load would show up in later
// checks.
Config Conf;  // what the last InitWith loaded

// Runs Init on `toml` and returns the line its caller logs (empty on success).
std::string InitWith(std::optional<std::string_view> toml, base::Error* result = nullptr) {
  // Lives until the return, so the file exists throughout Init; Conf owns its strings and outlasts
  // it.
  ConfDir d(toml);
  base::Error err = Init(d.dir(), Conf);
  std::string out = err.ok() ? "" : err.text() + "\n";
  EXPECT_EQ(ConfPath(d.dir()), d.dir() + "conf/conf.toml");
  if (result != nullptr) *result = err;
  return out;
}

TEST(ServiceConfigTest, FillsBothTables) {
  EXPECT_EQ(InitWith(R"(
[db]
dsn = "u:p@tcp(127.0.0.1:3306)/parts?charset=utf8"
active = 20
idle = 5
idle_timeout = "4h"
unknown = "ignored"

[http]
timeout = 30
sapname = "sap"
sappwd = "pw"

[other]
x = 1
)"),
            "");
  EXPECT_EQ(Conf.DB.DSN, "u:p@tcp(127.0.0.1:3306)/parts?charset=utf8");
  EXPECT_EQ(Conf.DB.Active, 20);
  EXPECT_EQ(Conf.DB.Idle, 5);
  // "4h" carries its unit, so it is stored as 14,400 seconds in nanoseconds.
  EXPECT_EQ(Conf.DB.IdleTimeout, seconds(4 * 3600));
  EXPECT_EQ(Conf.Http.TimeOut, nanoseconds(30));  // a bare count, as written
  // The bare 30 is scaled here and not during loading: 30 times 1,000,000,000 ns is 30 s.
  EXPECT_EQ(ClientTimeLimit(Conf.Http), seconds(30));
  EXPECT_EQ(Conf.Http.SapName, "sap");
  EXPECT_EQ(Conf.Http.SapPwd, "pw");
}

TEST(ServiceConfigTest, KeyCaseAndDottedKeys) {
  struct Case {
    std::string_view toml;
    std::string_view dsn;
    int64_t active;
  } cases[] = {
      {"[db]\nDSN = \"upper\"\n", "upper", 0},                   // case-insensitive match
      {"[DB]\nDsn = \"mixed\"\nACTIVE = 3\n", "mixed", 3},       // also for the table name
      {"[db]\nDSN = \"other\"\ndsn = \"exact\"\n", "exact", 0},  // the exact key wins
      {"db.dsn = \"dotted\"\ndb.active = 4\n", "dotted", 4},     // dotted keys at the root
      {"[db]\nx.dsn = \"nested\"\n", "", 0},                     // db.x is a table of its own
  };
  // The second case sets active to 3 and the third expects 0, so this also proves that a load does
  // not inherit values from the one before.
  for (const Case& c : cases) {
    EXPECT_EQ(InitWith(c.toml), "") << c.toml;
    EXPECT_EQ(Conf.DB.DSN, c.dsn) << c.toml;
    EXPECT_EQ(Conf.DB.Active, c.active) << c.toml;
  }
}

TEST(ServiceConfigTest, DurationStringIsNotScaledAgain) {
  EXPECT_EQ(InitWith("[http]\ntimeout = \"30s\"\n"), "");
  EXPECT_EQ(Conf.Http.TimeOut, seconds(30));
  EXPECT_EQ(ClientTimeLimit(Conf.Http), seconds(30));
  // The previous load left 30 s in Conf, so the zero limit below shows that a file without an http
  // table resets that record.
  EXPECT_EQ(InitWith("[db]\ndsn = \"x\"\n"), "");  // only db: http empty, no limit
  EXPECT_EQ(ClientTimeLimit(Conf.Http), seconds(0));
  EXPECT_EQ(Conf.Http.SapName, "");
}

TEST(ServiceConfigTest, FailuresAreLoggedAndLeaveEmptyRecords) {
  struct Case {
    std::optional<std::string_view> toml;
    std::string_view line_end;  // how the "config Init : " line ends
  } cases[] = {
      {std::nullopt, "conf/conf.toml: No such file or directory\n"},
      {"[db]\ndsn = \"x\"\nactive = \"20\"\n",
       "config Init : line 3: key db.active: expected an integer, found a string\n"},
      {"[db]\ndsn = 5\n",
       "config Init : line 2: key db.dsn: expected a string, found an integer\n"},
      {"[http]\ntimeout = 1.5\n",
       "config Init : line 2: key http.timeout: expected an integer or a duration text, found a "
       "float\n"},
      {"[http]\ntimeout = \"soon\"\n",
       "config Init : line 2: key http.timeout: invalid duration \"soon\"\n"},
      {"db = 1\n", "config Init : line 1: key db: expected a table, found an integer\n"},
      {"[db]\ndsn = \n", "config Init : line 2, column 7: "},  // syntax error names the line
  };
  for (const Case& c : cases) {
    // Planted so that the empty DSN expected below can only come from Init clearing the record.
    Conf.DB.DSN = "stale";
    base::Error err;
    const std::string line = InitWith(c.toml, &err);
    EXPECT_FALSE(err.ok());
    // A search for a fragment, because the missing-file line contains a random directory name and
    // the syntax error goes on with the parser's own words.
    EXPECT_NE(line.find(c.line_end), std::string::npos) << line;
    // rfind with position 0 matches only at the very start of the line.
    EXPECT_EQ(line.rfind("config Init : ", 0), 0u) << line;
    // Holds even where dsn was read before active failed, since the tables are filled in a local
    // Config that is moved out only on success.
    EXPECT_EQ(Conf.DB.DSN, "");
    EXPECT_EQ(Conf.Http.SapName, "");
  }
}

}  // namespace
}  // namespace config
