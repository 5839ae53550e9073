#pragma once

// The daily log file: lines "[LEVEL][file.cc:line]YYYY/MM/DD HH:MM:SS [v1 v2 ...]".

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/sink.h"

namespace logging {

enum Level : int { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3, FATAL = 4 };
inline constexpr std::array<std::string_view, 5> levelFlags = {"DEBUG", "INFO", "WARN", "ERROR",
                                                               "FATAL"};

// One value of a log call, in its plain text form: a text unchanged, an
// integer in decimal, an error as its text, an absent error as "<nil>".
class Item {
 public:
  Item(const char* s) : text_(s == nullptr ? "<nil>" : s) {}  // NOLINT
  Item(std::string_view s) : text_(s) {}                      // NOLINT
  Item(const std::string& s) : text_(s) {}                    // NOLINT
  Item(const base::Error& e) : text_(base::PlainText(e)) {}   // NOLINT
  Item(std::nullptr_t) : text_("<nil>") {}                    // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Item(T v) : text_(std::to_string(v)) {}  // NOLINT
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Prepares the log directory and file below the executable's directory, writes
// the directory on standard error and starts the rotation thread (every
// 86,400 s). On failure: "logging.Setup err: %v" on the standard logger, exit 1.
void Setup();

// Writes one line at INFO / ERROR; `where` is the calling statement. Before
// Setup (or after Stop) the line goes nowhere. Safe from any thread.
void Info(std::initializer_list<Item> values,
          std::source_location where = std::source_location::current());
void Error(std::initializer_list<Item> values,
           std::source_location where = std::source_location::current());

// From now on every ERROR line is also written, as the log file has it, on
// the standard error stream of `sink` (nullptr: no longer). easyncctl shows
// an operator the causes at the terminal this way. `sink` must stay valid
// until it is replaced. Safe from any thread.
void EchoErrors(base::Sink* sink);

// For tests: opens the log file below `program_dir` exactly as Setup does,
// with the rotation interval given, and returns the failure instead of ending
// the process; Stop ends the rotation thread and closes the file.
base::Error Start(std::string program_dir, std::chrono::milliseconds rotate_every);
void Stop();
// The full path of the file currently written, for tests.
std::string CurrentFilePath();
// How many times the rotation task has replaced the file since Start, for tests.
uint64_t RotationCount();

}  // namespace logging
