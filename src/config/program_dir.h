#pragma once

// Path helpers behind GetCurrentPath, exposed for tests.

#include <string>
#include <string_view>

#include "base/result.h"

namespace config {

// Cleans a slash-separated path lexically: repeated "/" collapse, "." elements
// go, ".." removes the element before it (at the root it is dropped). An empty
// result is ".". Symbolic links are not consulted.
std::string CleanPath(std::string_view path);

// Finds the executable `name` like a shell: a name with a "/" is checked as
// it stands (relative to the working directory); a bare name is searched in
// the ":"-separated directories of `path_env`, an empty entry meaning the
// working directory. The file must exist, not be a directory and have an
// execute bit. Fails with a text naming `name` and the reason.
base::Result<std::string> LookPath(const std::string& name, std::string_view path_env);

}  // namespace config
