#pragma once

// `easyncctl status`: how the last run of easync ended, from the last-run
// file it left in the runtime directory, and what waits in the journal now.
// Reads files only: no connection, no log file, no lock.

#include <cstddef>
#include <string>
#include <vector>

#include "base/sink.h"

namespace app {

// What waits in the journal now.
struct Waiting {
  std::size_t in_doubt = 0;        // requests without a verdict
  std::size_t write_backs = 0;     // accepted outcomes whose write-back waits
  std::size_t damaged = 0;         // damaged journal lines
  std::vector<std::string> notes;  // what the journal reader could not use, in its words
};

// Prints the summary of <runtime_dir>last-run and `waiting` on standard
// output; kExitOk, or kExitFailed (the reason on standard error) when no run
// left a readable summary.
int RunStatus(const std::string& runtime_dir, const Waiting& waiting, base::Sink& sink);

}  // namespace app
