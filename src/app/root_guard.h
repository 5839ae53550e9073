#pragma once

// A program started as root straight from its program directory (not through
// the package's /usr/bin wrapper, which runs it as the service user) would
// make files that belong to root in a runtime directory that belongs to the
// service user, and the service could not write them afterwards (the day's
// log file above all). Such a start is refused before any file is opened.

#include <string>
#include <string_view>

namespace app {

// The refusal for `program` of `program_dir` (ending in "/") running with
// effective user `euid` whose runtime directory is `runtime_dir` (links
// followed), or "" when it may go on: not root, no such directory yet, or a
// directory root owns.
std::string RootRefusal(std::string_view program, const std::string& program_dir,
                        const std::string& runtime_dir, unsigned euid);

}  // namespace app
