#pragma once

// The log that code below the programs writes to, handed down to it like
// the console: the programs hand the daily log file (logging::DailyFileLog),
// tests a MemoryLog they can read back.

#include <initializer_list>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "logging/log_file.h"

namespace logging {

class Log {
 public:
  virtual ~Log() = default;
  // Writes one line at `level`; `where` is the calling statement. Safe from
  // any thread.
  virtual void Write(Level level, std::initializer_list<Item> values,
                     const std::source_location& where) = 0;

  void Info(std::initializer_list<Item> values,
            std::source_location where = std::source_location::current()) {
    Write(INFO, values, where);
  }
  void Error(std::initializer_list<Item> values,
             std::source_location where = std::source_location::current()) {
    Write(ERROR, values, where);
  }
};

// The daily log file of log_file.h, which the program opened with Setup.
class DailyFileLog final : public Log {
 public:
  void Write(Level level, std::initializer_list<Item> values,
             const std::source_location& where) override;
};

// Keeps every line in memory as "LEVEL v1 v2 ...", for tests.
class MemoryLog final : public Log {
 public:
  void Write(Level level, std::initializer_list<Item> values,
             const std::source_location& where) override;
  // Every line so far, joined by line feeds (each ends in one).
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

}  // namespace logging
