#include "config/read_file.h"

#include "base/regular_file.h"

namespace config {

base::Result<std::string> ReadWholeFile(const std::string& path) {
  // Never waits on what stands there: a FIFO in place of a settings file is
  // refused at once instead of blocking start-up.
  return base::ReadRegularFile(path);
}

}  // namespace config
