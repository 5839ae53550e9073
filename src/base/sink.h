#pragma once

// Where a program's own output goes: the fixed console lines, the progress
// lines, the JSON echoes and the SQL echo. `main` makes one on descriptors 1
// and 2 and hands it down; tests make one that keeps the text in memory.

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

class Sink {
 public:
  enum Stream { kOut = 0, kErr = 1 };

  // Writes to the descriptors `out_fd` (kOut) and `err_fd` (kErr).
  Sink(int out_fd, int err_fd) : fds_{out_fd, err_fd} {}
  // Keeps everything written in memory, for tests (read with Text).
  Sink() = default;
  ~Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Writes `text` as it stands, in one write where the kernel allows.
  // A failed write is ignored: output never decides a record's outcome.
  // Safe from any thread; concurrent texts never interleave.
  void Write(Stream s, std::string_view text);
  // Writes `line` and a line feed in one write.
  void Line(Stream s, std::string_view line);
  // Writes the pieces joined, and a line feed, in one write.
  void Line(Stream s, std::initializer_list<std::string_view> pieces);
  void Out(std::string_view line) { Line(kOut, line); }
  void Out(std::initializer_list<std::string_view> pieces) { Line(kOut, pieces); }
  void Err(std::string_view line) { Line(kErr, line); }

  // What was written to `s` of an in-memory sink so far ("" for descriptors).
  std::string Text(Stream s) const;

 private:
  const int fds_[2] = {-1, -1};  // -1: in memory
  mutable std::mutex mu_;
  std::string kept_[2];  // guarded by mu_
};

}  // namespace base
