#pragma once

// Engines with settings beyond the process-wide engine's: the statement
// cache, the echo's destination and the statement that begins a transaction.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sink.h"
#include "db/engine.h"

namespace db {

inline constexpr std::size_t kDefaultStmtCacheCapacity = 64;

struct EngineOptions {
  int max_open = 0;  // <= 0: no limit
  int max_idle = 0;  // capped at max_open
  bool showlog = false;
  base::Sink* echo = nullptr;  // where the SQL echo goes (its standard output) when showlog
  // Prepared statements kept per pooled connection; 0 prepares every statement
  // anew (the benchmark's baseline).
  std::size_t stmt_cache_capacity = kDefaultStmtCacheCapacity;
  // Sent by Session::Begin. Tests put a text here that the server refuses, to
  // see a failed begin.
  std::string begin_statement = "START TRANSACTION";
};

// An engine of its own for `dataSourceName` (parsed here, no connection made;
// the error names what is wrong and never the password).
base::Result<std::unique_ptr<Engine>> OpenEngineWith(std::string_view dataSourceName,
                                                     EngineOptions options);

}  // namespace db
