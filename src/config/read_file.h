#pragma once

#include <string>

#include "base/result.h"

namespace config {

// The whole content of the file at `path`. Fails with "open <path>: <reason>"
// or "read <path>: <reason>".
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace config
