#pragma once

// The service configuration file conf/conf.toml.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace config {

// Table "db": the ORM connection.
struct MySQLConfig {
  std::string DSN;
  int64_t Active = 0;
  int64_t Idle = 0;
  std::chrono::nanoseconds IdleTimeout{0};
};

// Table "http": the batch service's outbound HTTP client.
struct Http {
  std::chrono::nanoseconds TimeOut{0};  // a TOML integer is kept as that bare count
  std::string SapName;
  std::string SapPwd;
  bool TimeOutHasUnit = false;  // TimeOut came from a duration text such as "30s"
};

// Both tables are always present (empty records when the file lacks them).
struct Config {
  MySQLConfig DB;
  ::config::Http Http;
};

// The path of the file below the program directory `dir`.
std::string ConfPath(std::string_view dir);

// Loads ConfPath(dir) into `out` (emptied first). On failure returns
// "config Init : <reason>", which the caller logs; `out` then holds both
// records empty.
base::Error Init(std::string_view dir, Config& out);

// The outbound HTTP client's time limit from `http`: a TOML integer counts
// whole seconds (30 gives 30 s); a duration text ("30s") is taken as it
// stands, not scaled a second time. Zero means no limit.
std::chrono::nanoseconds ClientTimeLimit(const Http& http);

}  // namespace config
