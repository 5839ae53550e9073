#pragma once

// File helpers of the log facility.

#include <string>

#include "base/result.h"

namespace file {

bool CheckNotExist(const std::string& src);
bool CheckPermission(const std::string& src);
base::Error MkDir(const std::string& src);  // with parents, 0777 before the umask
base::Error IsNotExistMkDir(const std::string& src);
base::Result<int> Open(const std::string& name, int flag, int perm);  // a file descriptor
// Prepares directory filePath and opens filePath + fileName for appending (0644).
base::Result<int> MustOpen(const std::string& fileName, const std::string& filePath);

}  // namespace file
