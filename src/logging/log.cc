/*
 * Sends log lines either to the process-wide daily file or into a mutex-guarded vector that tests
 * read back as text.
 */
#include "logging/log.h"

namespace logging {

void DailyFileLog::Write(Level level, std::initializer_list<Item> values,
                         const std::source_location& where) {
  WriteLine(level, values, where);
}

void MemoryLog::Write(Level level, std::initializer_list<Item> values,
                      const std::source_location& /*where*/) {
  std::string line(levelFlags.at(static_cast<std::size_t>(level)));
  for (const Item& v : values) line.append(" ").append(v.text());
  // The line is already complete here, so concurrent writers hold the lock only for the append.
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
}

std::string MemoryLog::Text() const {
  std::lock_guard lock(mu_);
  std::string text;
  for (const std::string& l : lines_) text.append(l).push_back('\n');
  return text;
}

}  // namespace logging
