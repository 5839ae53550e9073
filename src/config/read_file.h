#pragma once

#include <string>

#include "base/result.h"

namespace config {

// The whole content of the regular file at `path` (base::ReadRegularFile).
// Fails with "open <path>: <reason>", "read <path>: <reason>" or "<path> is
// not a regular file (a FIFO)" (a directory, a device, a socket).
base::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace config
