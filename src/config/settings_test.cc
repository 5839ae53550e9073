/*
 * Feeds ini text through ini::Parse and ApplySettings and checks the records that come out, then
 * checks how a path is cleaned and how the program's directory is found from argument 0. The
 * settings tests share one path: Apply parses the text and fills a fresh Records through its
 * references, so they touch no files. The lookup test works on a scratch directory tree and
 * changes PATH, the working directory and the stored arguments, which belong to the whole process,
 * so it must put the first two back.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/program_dir.h"
#include "config/settings_internal.h"

namespace config {
namespace {

using std::chrono::seconds;

// Owns the four records and the Settings that refers to them. refs binds to its sibling members,
// so a copied Records would still point at the original's records; pass it by reference.
struct Records {
  App app;
  Server server;
  Database database;
  Comm comm;
  Settings refs{app, server, database, comm};
};

// ASSERT_TRUE returns from this function only: after a parse failure the calling test goes on with
// unfilled records and reports further mismatches. The default dir ends in a slash because
// ApplySettings joins it to the paths as plain text.
void Apply(std::string_view text, Records& r, const std::string& dir = "/opt/app/") {
  base::Result<ini::File> f = ini::Parse(text);
  ASSERT_TRUE(f.ok()) << f.error().text();
  ApplySettings(*f, dir, r.refs);
}

// Every key of every record is read from the key spelled as the field.
TEST(SettingsTest, EveryFieldIsReadFromItsOwnKey) {
  Records r;
  // The values also exercise the ini syntax: backquotes and triple quotes keep # and ; inside a
  // value, where plain double quotes do not, as the next test shows.
  Apply(R"([app]
JwtSecret = jwt
PageSize = 10
PrefixUrl = http://x
RuntimeRootPath = runtime/
FileSavePath = files/
FileMaxSize = 3
FileAllowType = .txt,.csv
ImageSavePath = img/
ImageMaxSize = 5
ImageAllowExts = .jpg, .png,
ThumbnailSavePath = th/
ThumbnailMaxWidth = 100
ThumbnailMaxHeight = 200
ExportSavePath = exp/
QrCodeSavePath = qr/
FontSavePath = font/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
MetricsFile = metrics/easync.prom
[server]
Env = prod
RunMode = release
HttpPort = 8000
ReadTimeout = 60
WriteTimeout = 30
NoAuth = 1
Mdns_servicename = svc
Mdns_serviceport = 5353
HttpsPort = 8443
Https = 1
CrtPath = cert/server.crt
KeyPath = cert/server.key
MailStart = 1
CronFormula = */5 * * * *
WXworkStart = 0
WXworkAgentid = agent
WXworkSecret = wxsecret
WXworkCorpid = corp
ServerName = srv
DisplayName = Display Name
Description = `ab#cd`
EasName = user
EasPassword = """p#a;ss"""
EasUrl = http://eas:6888
EasUrlTem = http://tem:6888
EasLoginNamespace = urn:l
EasMaterialNamespace = urn:m
EasScmNamespace = urn:s
EasTimeout = 45
[database]
Type = mysql
User = root
Password = `s3cr#t`
Host = 127.0.0.1:3306
Name = parts
ShowSqllog = yes
ShowGetSqllog = On
CacheApiSql = 1
TablePrefix = t_
Dsn = dsn
[comm]
PortName = /dev/ttyS0
BaudRate = 9600
DataBits = 8
StopBits = 1
ParityMode = -1
RTSCTSFlowControl = true
InterCharacterTimeout = 100
MinimumReadSize = 4
Rs485Enable = T
Rs485RtsHighDuringSend = y
Rs485RtsHighAfterSend = ON
Rs485RxDuringTx = True
Rs485DelayRtsBeforeSend = 7
Rs485DelayRtsAfterSend = -7
)",
        r);
  const App& a = r.app;
  EXPECT_EQ(a.JwtSecret, "jwt");
  EXPECT_EQ(a.PageSize, 10);
  EXPECT_EQ(a.PrefixUrl, "http://x");
  EXPECT_EQ(a.RuntimeRootPath, "runtime/");
  EXPECT_EQ(a.FileSavePath, "files/");
  // Only the image limit is scaled: FileMaxSize stays 3 as written, while ImageMaxSize becomes 5
  // << 20 = 5 * 1048576 = 5242880.
  EXPECT_EQ(a.FileMaxSize, 3);
  EXPECT_EQ(a.FileAllowType, (std::vector<std::string>{".txt", ".csv"}));
  EXPECT_EQ(a.ImageSavePath, "img/");
  EXPECT_EQ(a.ImageMaxSize, 5242880);  // mebibytes to bytes
  // The blanks around entries are dropped, and the trailing comma adds no empty third entry.
  EXPECT_EQ(a.ImageAllowExts, (std::vector<std::string>{".jpg", ".png"}));
  EXPECT_EQ(a.ThumbnailSavePath, "th/");
  EXPECT_EQ(a.ThumbnailMaxWidth, 100);
  EXPECT_EQ(a.ThumbnailMaxHeight, 200);
  EXPECT_EQ(a.ExportSavePath, "exp/");
  EXPECT_EQ(a.QrCodeSavePath, "qr/");
  EXPECT_EQ(a.FontSavePath, "font/");
  EXPECT_EQ(a.LogSavePath, "logs/");
  EXPECT_EQ(a.LogSaveName, "log");
  EXPECT_EQ(a.LogFileExt, "log");
  EXPECT_EQ(a.TimeFormat, "20060102");
  EXPECT_EQ(a.MetricsFile, "metrics/easync.prom");
  const Server& s = r.server;
  EXPECT_EQ(s.Env, "prod");
  EXPECT_EQ(s.RunMode, "release");
  EXPECT_EQ(s.HttpPort, 8000);
  EXPECT_EQ(s.ReadTimeout, seconds(60));
  EXPECT_EQ(s.WriteTimeout, seconds(30));
  EXPECT_EQ(s.NoAuth, 1);
  EXPECT_EQ(s.Mdns_servicename, "svc");
  EXPECT_EQ(s.Mdns_serviceport, 5353);
  EXPECT_EQ(s.HttpsPort, 8443);
  EXPECT_EQ(s.Https, 1);
  EXPECT_EQ(s.CrtPath, "/opt/app/cert/server.crt");
  EXPECT_EQ(s.KeyPath, "/opt/app/cert/server.key");
  // MailStart and WXworkStart are text fields, so they hold the characters of the value, unlike
  // the numeric Https and NoAuth.
  EXPECT_EQ(s.MailStart, "1");
  EXPECT_EQ(s.CronFormula, "*/5 * * * *");
  EXPECT_EQ(s.WXworkStart, "0");
  EXPECT_EQ(s.WXworkAgentid, "agent");
  EXPECT_EQ(s.WXworkSecret, "wxsecret");
  EXPECT_EQ(s.WXworkCorpid, "corp");
  EXPECT_EQ(s.ServerName, "srv");
  EXPECT_EQ(s.DisplayName, "Display Name");
  EXPECT_EQ(s.Description, "ab#cd");
  EXPECT_EQ(s.EasName, "user");
  EXPECT_EQ(s.EasPassword, "p#a;ss");
  EXPECT_EQ(s.EasUrl, "http://eas:6888");
  EXPECT_EQ(s.EasUrlTem, "http://tem:6888");
  EXPECT_EQ(s.EasLoginNamespace, "urn:l");
  EXPECT_EQ(s.EasMaterialNamespace, "urn:m");
  EXPECT_EQ(s.EasScmNamespace, "urn:s");
  EXPECT_EQ(s.EasTimeout, 45);
  const Database& d = r.database;
  EXPECT_EQ(d.Type, "mysql");
  EXPECT_EQ(d.User, "root");
  EXPECT_EQ(d.Password, "s3cr#t");
  EXPECT_EQ(d.Host, "127.0.0.1:3306");
  EXPECT_EQ(d.Name, "parts");
  // The switches in this record and the next cover several spellings of true: yes, On, 1, true, T,
  // y, ON and True.
  EXPECT_TRUE(d.ShowSqllog);
  EXPECT_TRUE(d.ShowGetSqllog);
  EXPECT_TRUE(d.CacheApiSql);
  EXPECT_EQ(d.TablePrefix, "t_");
  EXPECT_EQ(d.Dsn, "dsn");
  const Comm& c = r.comm;
  EXPECT_EQ(c.PortName, "/dev/ttyS0");
  EXPECT_EQ(c.BaudRate, 9600u);
  EXPECT_EQ(c.DataBits, 8u);
  EXPECT_EQ(c.StopBits, 1u);
  EXPECT_EQ(c.ParityMode, -1);
  EXPECT_TRUE(c.RTSCTSFlowControl);
  EXPECT_EQ(c.InterCharacterTimeout, 100u);
  EXPECT_EQ(c.MinimumReadSize, 4u);
  EXPECT_TRUE(c.Rs485Enable);
  EXPECT_TRUE(c.Rs485RtsHighDuringSend);
  EXPECT_TRUE(c.Rs485RtsHighAfterSend);
  EXPECT_TRUE(c.Rs485RxDuringTx);
  EXPECT_EQ(c.Rs485DelayRtsBeforeSend, 7);
  EXPECT_EQ(c.Rs485DelayRtsAfterSend, -7);
}

TEST(SettingsTest, AbsentAndUnconvertibleValuesKeepTheField) {
  Records r;
  // The text below has no ShowGetSqllog key, so mapping alone would leave this true; the false
  // expected at the end can only come from the clearing step.
  r.database.ShowGetSqllog = true;  // cleared by Setup before mapping
  Apply(R"([app]
PageSize = ten
[server]
easname = lower-case key is another key
HttpPort = 010
Description = "ab#cd"
[database]
ShowSqllog = enabled
CacheApiSql = yes
[comm]
BaudRate = 100ms
)",
        r);
  EXPECT_EQ(r.app.PageSize, 0);
  EXPECT_EQ(r.server.EasName, "");
  EXPECT_EQ(r.server.HttpPort, 8);                     // 010 is octal
  EXPECT_EQ(r.server.Description, "\"ab");             // cut inside the quotes
  EXPECT_EQ(r.server.EasTimeout, kDefaultEasTimeout);  // own keys keep their defaults
  EXPECT_EQ(r.server.EasLoginNamespace, kDefaultEasLoginNamespace);
  EXPECT_FALSE(r.database.ShowSqllog);
  EXPECT_FALSE(r.database.ShowGetSqllog);
  EXPECT_TRUE(r.database.CacheApiSql);
  // A number followed by a unit does not convert for this integer field, so it keeps 0 and does
  // not become 100.
  EXPECT_EQ(r.comm.BaudRate, 0u);
  EXPECT_EQ(r.server.CrtPath, "/opt/app/");  // plain joining even when empty
  // Scaling also runs when the key is absent; zero times one second is still zero.
  EXPECT_EQ(r.server.ReadTimeout, seconds(0));
}

TEST(SettingsTest, TimeoutWithUnitIsScaledAgain) {
  // A unit text is read as a duration and then multiplied by one second like
  // a count; the value is stored only, never used. 2ns * 1s = 2s.
  Records r;
  Apply("[server]\nReadTimeout = 2ns\nWriteTimeout = -3\n", r);
  EXPECT_EQ(r.server.ReadTimeout, seconds(2));
  // A bare count is scaled the same way, and a negative one is kept, neither rejected nor clamped
  // to zero.
  EXPECT_EQ(r.server.WriteTimeout, seconds(-3));
}

// A scratch directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/easync-settings-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // A copy would remove the same directory a second time, possibly while the other object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The stream is a temporary, closed at the end of its statement, so the content is written before
// the mode changes. The script is never run; the lookup only needs a regular file with execute
// bits.
void MakeExecutable(const std::string& path) {
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), 0755);
}

std::string WorkingDir() { return std::filesystem::current_path().string(); }

// The cleaning is expected to work on the text alone, as these paths need not exist. In a/../../b
// the first .. cancels a and the second has nothing left to cancel, so it stays: ../b.
TEST(ProgramDirTest, CleanPath) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/../x", "/x"},        // ".." at the root stays at the root
      {"a/../../b", "../b"},  // a relative path may climb above its start
      {"./x", "x"},
      {"", "."},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(ProgramDirTest, GetCurrentPath) {
  TempDir tmp;
  // Ends in a slash because the lookup's result does too, so the two can be compared directly.
  const std::string bin = tmp.path() + "/opt/app/";
  const std::string other = tmp.path() + "/links/";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other);
  MakeExecutable(bin + "prog");
  // Link and target lie in different directories, so the result shows whether the link was
  // followed.
  std::filesystem::create_symlink(bin + "prog", other + "prog");
  // Directories normally carry execute bits, so a check of the mode alone would accept this one.
  std::filesystem::create_directories(bin + "dir");
  std::ofstream(bin + "plain") << "x";  // no execute bit
  const char* old_path_env = std::getenv("PATH");
  // Copied at once, since the setenv calls below may invalidate the pointer from getenv.
  const std::string saved_path = old_path_env == nullptr ? "" : old_path_env;
  const std::string saved_cwd = WorkingDir();

  struct Case {
    std::string argv0;
    std::string path_env;
    std::string cwd;
    std::string want;  // empty: the lookup fails
  } cases[] = {
      {bin + "prog", "", "/", bin},                           // full path, any working dir
      {other + "prog", "", "/", other},                       // symlink: its own directory
      {"./opt/app/../app/prog", "", tmp.path(), bin},         // relative, cleaned
      {"prog", "/nowhere:" + other + ":" + bin, "/", other},  // first PATH hit wins
      {"prog", "/nowhere::/also-not", bin, bin},              // empty entry = working dir
      {"prog", "/nowhere", "/", ""},                          // not found
      {"dir", bin, "/", ""},                                  // a directory is not a program
      {"plain", bin, "/", ""},                                // no execute bit
      {bin + "missing", "", "/", ""},
  };
  // Each round sets PATH, the working directory and argument 0 afresh, so no case depends on the
  // one before it.
  for (const Case& c : cases) {
    ::setenv("PATH", c.path_env.c_str(), 1);
    std::filesystem::current_path(c.cwd);
    const char* argv[] = {c.argv0.c_str()};
    SetArgs(1, argv);
    base::Result<std::string> got = GetCurrentPath();
    if (c.want.empty()) {
      // The path is read only when the result holds one, which is just when this expectation
      // fails.
      EXPECT_FALSE(got.ok()) << c.argv0 << " -> " << (got.ok() ? *got : "");
    } else {
      ASSERT_TRUE(got.ok()) << c.argv0 << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.argv0;
    }
  }
  // Replaces the last case's argument, so the failure below comes from having no arguments and not
  // from a missing file.
  SetArgs(0, nullptr);
  EXPECT_FALSE(GetCurrentPath().ok());  // no argument 0: unknown
  ::setenv("PATH", saved_path.c_str(), 1);
  // Without this, later tests in the process would run in /, where the last case left it.
  std::filesystem::current_path(saved_cwd);
}

}  // namespace
}  // namespace config
