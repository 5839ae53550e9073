#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// An error value. A default-constructed Error means success; a failure carries
// its message text and the source locations where it was made and wrapped.
// Copies share the same immutable state, so passing errors around is cheap.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::source_location where = std::source_location::current());

  // True for success.
  bool ok() const { return state_ == nullptr; }
  explicit operator bool() const = delete;  // write ok() or !ok(), never a bare test

  // The message text; empty for success. A wrapped error reads "msg: inner".
  const std::string& text() const;

  // Source locations: where the innermost error was made first, then each wrap.
  std::vector<std::source_location> where() const;

  // A new error whose text is msg, ": " and this error's text. Wrapping success
  // gives success, so `return err.Wrap("...")` is safe on either path.
  Error Wrap(std::string_view msg,
             std::source_location where = std::source_location::current()) const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

// The plain text form of an error for messages: its text, or "<nil>" for success.
std::string PlainText(const Error& err);

// The system's reason for errno value `err`, as every error text of a failed
// system call gives it: "No such file or directory" for ENOENT, "Unknown
// error N" for a number the system does not know. Safe from any thread for
// the numbers the system knows.
std::string ErrnoText(int err);

}  // namespace base
