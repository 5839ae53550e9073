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
#include "config/settings.h"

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

// Prepares the log directory and file below `program_dir` from the settings
// (RuntimeRootPath, LogSavePath, LogSaveName, TimeFormat, LogFileExt), writes
// the directory on the sink's standard error and starts the rotation thread
// (every 86,400 s). Returns the failure; the caller reports "logging.Setup
// err: %v" and ends the run. A rotation that cannot open the next day's file
// writes that line and ends the process with base::kExitFailed: the one
// place below the programs' main that ends the process, since the run can no
// longer log.
base::Error Setup(const config::App& settings, std::string program_dir, base::Sink& out);

// Writes one line at INFO / ERROR; `where` is the calling statement. Before
// Setup (or after Stop) the line goes nowhere. Safe from any thread.
// A write that fails (disk full, I/O error, short write) loses the line and
// is reported once per log file on the standard logger (standard error):
// "log file <path>: write failed: <reason>; later lines of this file may be
// lost too". Later failures of the same file are not reported again, also
// after a write that succeeded in between; the next file (rotation, Start)
// reports afresh. The caller is not told and the run goes on.
void WriteLine(Level level, std::initializer_list<Item> values, const std::source_location& where);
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
// with the rotation interval given, without announcing the directory; a
// failed write is reported to `out` when given. Stop ends the rotation
// thread and closes the file.
base::Error Start(const config::App& settings, std::string program_dir,
                  std::chrono::milliseconds rotate_every, base::Sink* out = nullptr);
void Stop();
// The full path of the file currently written, for tests.
std::string CurrentFilePath();
// How many times the rotation task has replaced the file since Start, for tests.
uint64_t RotationCount();

}  // namespace logging
