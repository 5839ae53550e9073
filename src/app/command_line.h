#pragma once

// The batch's command line: the one text option -iconf (accepted, without
// effect on where files are read) and the help and error exits.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sink.h"

namespace app {

// What parsing found. For kHelp and kError the caller prints `message` (when
// not empty) and the usage text on standard error and ends the process.
struct ParsedCommandLine {
  enum Outcome { kRun, kHelp, kError };
  Outcome outcome = kRun;
  std::string message;               // the error line, without line feed
  std::optional<std::string> iconf;  // the last value given to -iconf
};

// Parses the arguments after the program name. An option is "-name" or
// "--name", its value after "=" or in the next argument (even one starting
// with a dash). Parsing stops at the first non-option, at "-", and after "--".
// A repeated option keeps its last value. Messages:
//   "flag provided but not defined: -%s", "flag needs an argument: -%s",
//   "bad flag syntax: %s" (a name part beginning with "-" or "=").
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// "Usage of <program>:\n  -iconf string\n    \tdefault config path\n"
std::string Usage(std::string_view program);

// Start-up step 1: parses argv[1..] (a value of -iconf has no effect). On a
// help request writes the usage text on the sink's standard error and returns
// kExitOk; on an error writes the message and the usage text and returns
// kExitUsageOrSelection (base/exit_status.h); returns nothing when the run
// goes on (also with argc == 0).
std::optional<int> HandleCommandLine(base::Sink& out, int argc, const char* const* argv);

}  // namespace app
