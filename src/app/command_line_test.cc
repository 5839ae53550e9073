#include "app/command_line.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using P = ParsedCommandLine;

TEST(CommandLineTest, Parse) {
  struct Case {
    std::vector<std::string_view> args;
    P::Outcome outcome;
    std::string message;
    std::optional<std::string> iconf;
  } cases[] = {
      {{}, P::kRun, "", std::nullopt},
      {{"-iconf", "/a/"}, P::kRun, "", "/a/"},
      {{"--iconf=/b/"}, P::kRun, "", "/b/"},            // two dashes and "="
      {{"-iconf="}, P::kRun, "", ""},                   // an empty value is a value
      {{"-iconf", "a", "-iconf=b"}, P::kRun, "", "b"},  // the last value wins
      {{"-iconf", "-x"}, P::kRun, "", "-x"},            // the next argument even with "-"
      {{"-iconf=a=b"}, P::kRun, "", "a=b"},             // split at the first "="
      {{"--", "-x"}, P::kRun, "", std::nullopt},        // "--" ends the options
      {{"-", "-x"}, P::kRun, "", std::nullopt},         // a lone "-" too
      {{"run", "-x"}, P::kRun, "", std::nullopt},       // and the first non-option
      {{"-iconf", "a", "extra", "-iconf"}, P::kRun, "", "a"},
      {{"-iconf", "a", "-h"}, P::kHelp, "", "a"},  // values before a stop are kept
      {{"--h"}, P::kHelp, "", std::nullopt},
      {{"-help=no"}, P::kHelp, "", std::nullopt},
      {{"-iconf", "a", "-x"}, P::kError, "flag provided but not defined: -x", "a"},
      {{"-Iconf", "a"}, P::kError, "flag provided but not defined: -Iconf", std::nullopt},
      {{"-x=1"}, P::kError, "flag provided but not defined: -x", std::nullopt},
      {{"--iconf"}, P::kError, "flag needs an argument: -iconf", std::nullopt},
      {{"---iconf"}, P::kError, "bad flag syntax: ---iconf", std::nullopt},
      {{"-=iconf"}, P::kError, "bad flag syntax: -=iconf", std::nullopt},
  };
  for (const Case& c : cases) {
    const P got = ParseCommandLine(c.args);
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(got.outcome, c.outcome) << what;
    EXPECT_EQ(got.message, c.message) << what;
    EXPECT_EQ(got.iconf, c.iconf) << what;
  }
}

}  // namespace
}  // namespace app
