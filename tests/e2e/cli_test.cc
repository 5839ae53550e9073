// End to end: the built easync's command line, settings lookup and log
// directory, run from staged copies so that no other configuration is found.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testing::MatchesRegex;
using testsupport::ProgramRun;
using testsupport::RunProgram;
using testsupport::StageProgram;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::string_view kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

const std::string kAppIni =
    "[app]\nRuntimeRootPath = runtime/\nLogSavePath = logs/\nLogSaveName = log\n"
    "LogFileExt = log\nTimeFormat = 20060102\n"
    "[database]\nUser = u\nPassword = `p#w`\nHost = 127.0.0.1:1\nName = none\n";
const std::string kConfToml = "[db]\ndsn = \"u:pw@tcp(127.0.0.1:1)/none\"\n";

std::string Usage(const std::string& argv0) {
  return "Usage of " + argv0 + ":\n  -iconf string\n    \tdefault config path\n";
}

// A staged easync with a valid configuration: had parsing not ended the
// process, the run would make the log directory.
TEST(CliTest, HelpAndErrorExits) {
  TempDir dir;
  const std::string prog = StageProgram("easync", dir.path());
  WriteFile(dir.path() + "conf/app.ini", kAppIni);
  WriteFile(dir.path() + "conf/conf.toml", kConfToml);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the line before the usage text
    int status;
  } cases[] = {
      {{"-h"}, "", 0},
      {{"-help"}, "", 0},
      {{"--help"}, "", 0},
      {{"-iconf=a", "-h=1"}, "", 0},  // help with a value still helps
      {{"-x"}, "flag provided but not defined: -x\n", 2},
      {{"-iconf"}, "flag needs an argument: -iconf\n", 2},  // lone option without value
      {{"---x"}, "bad flag syntax: ---x\n", 2},
      {{"-=x"}, "bad flag syntax: -=x\n", 2},
      {{"--=x"}, "bad flag syntax: --=x\n", 2},
      {{"-iconf", "a", "-iconf", "b", "--y=1"}, "flag provided but not defined: -y\n", 2},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(prog, c.args, dir.path());
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_EQ(run.err, c.message + Usage(prog)) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_FALSE(fs::exists(dir.path() + "runtime")) << what;
  }
  // The usage text names argument 0 as invoked.
  const ProgramRun relative = RunProgram(prog, {"-help"}, dir.path(), {}, "./easync");
  EXPECT_EQ(relative.err, Usage("./easync"));
}

// Without conf/app.ini the settings step ends the run; the arguments that
// reach it show where parsing stopped or what it accepted.
TEST(CliTest, MissingSettingsFile) {
  TempDir dir;
  const std::string prog = StageProgram("easync", dir.path());
  const std::string line =
      std::string(kStamp) + "setting\\.Setup, fail to parse 'conf/app\\.ini': ";
  const std::string want = line + dir.path() + "\n" + line + "open " + dir.path() +
                           "conf/app\\.ini: No such file or directory\n";
  const std::vector<std::string> cases[] = {
      {},
      {"extra", "-iconf"},        // parsing stops at "extra"; the lone -iconf is ignored
      {"-iconf", "/elsewhere/"},  // the option does not move the settings file
      {"-iconf", "-x"},           // a value may begin with a dash
      {"--", "-x"},               // "--" ends the options
      {"-", "-x"},                // so does a lone "-"
  };
  for (const auto& args : cases) {
    const ProgramRun run = RunProgram(prog, args, "/");
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
    EXPECT_THAT(run.err, MatchesRegex(want)) << testing::PrintToString(args);
    EXPECT_FALSE(fs::exists(dir.path() + "runtime"));
  }
}

TEST(CliTest, BrokenSettingsFile) {
  TempDir dir;
  const std::string prog = StageProgram("easync", dir.path());
  WriteFile(dir.path() + "conf/app.ini", kAppIni + "[unused]\nno delimiter here\n");
  const ProgramRun run = RunProgram(prog, {}, "/");
  EXPECT_EQ(run.status, 1);
  // The line by its number (the one after "[unused]"), none of its text.
  const auto line = std::count(kAppIni.begin(), kAppIni.end(), '\n') + 2;
  EXPECT_THAT(run.err, testing::EndsWith(
                           "setting.Setup, fail to parse 'conf/app.ini': key-value delimiter not "
                           "found: ****** (line " +
                           std::to_string(line) + ")\n"));
}

// Start-up with valid files: the log directory is made below the program's
// own directory, whatever the working directory, and printed first.
// (What the run does after start-up is not this test's subject.)
TEST(CliTest, LogDirectoryBelowTheProgram) {
  TempDir dir;
  const std::string prog = StageProgram("easync", dir.path());
  WriteFile(dir.path() + "conf/app.ini", kAppIni);
  WriteFile(dir.path() + "conf/conf.toml", kConfToml);
  const ProgramRun run = RunProgram(prog, {"-iconf", "/elsewhere/"}, "/");
  EXPECT_TRUE(run.err.starts_with(dir.path() + "runtime/logs/\n")) << run.err;
  EXPECT_TRUE(fs::is_directory(dir.path() + "runtime/logs"));
  EXPECT_FALSE(fs::exists("/elsewhere"));
  EXPECT_EQ(run.err.find("p#w"), std::string::npos);  // no password on the console
}

// The program directory comes from argument 0: a symbolic link counts as its
// own directory, and a bare name is looked up in PATH.
TEST(CliTest, ProgramDirectoryFromArgumentZero) {
  TempDir real;
  TempDir linked;
  const std::string prog = StageProgram("easync", real.path());
  fs::create_symlink(prog, linked.path() + "easync");
  WriteFile(linked.path() + "conf/app.ini", kAppIni);
  WriteFile(linked.path() + "conf/conf.toml", kConfToml);

  const ProgramRun via_link = RunProgram(linked.path() + "easync", {}, "/");
  EXPECT_TRUE(via_link.err.starts_with(linked.path() + "runtime/logs/\n")) << via_link.err;
  EXPECT_FALSE(fs::exists(real.path() + "runtime"));

  const char* path_env = std::getenv("PATH");
  const std::string saved = path_env == nullptr ? "" : path_env;
  ::setenv("PATH", ("/nonexistent:" + real.path() + ":" + saved).c_str(), 1);
  const ProgramRun via_path = RunProgram(prog, {}, "/", {}, "easync");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(via_path.status, 1);  // found in real/, which has no conf
  EXPECT_NE(via_path.err.find("fail to parse 'conf/app.ini': " + real.path() + "\n"),
            std::string::npos)
      << via_path.err;
}

}  // namespace
