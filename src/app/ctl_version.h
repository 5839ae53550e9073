#pragma once

// `easyncctl version` (also `--version`).

#include <string>
#include <string_view>

namespace app {

// The project's version, as CMake's project() sets it ("0.2.0").
std::string_view Version();

// "easync <version>" and one line per library linked, "<name> <version>":
// libmariadb, libcurl, expat (as they report themselves at run time), toml++,
// nlohmann/json and fmt (as compiled in). Ends in a line feed.
std::string VersionText();

}  // namespace app
