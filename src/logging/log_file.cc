#include "logging/log_file.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/exit_status.h"
#include "base/text.h"
#include "logging/file.h"
#include "logging/std_logger.h"
#include "logging/time_layout.h"

namespace logging {

namespace {

constexpr auto kRotateEvery = std::chrono::seconds(86400);

// The open log file with its line logger; replaced whole at each rotation.
struct Sink {
  int fd;
  LineLogger logger;
  explicit Sink(int f) : fd(f), logger(f) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { (void)::close(fd); }  // a failure to close is ignored
};

// Process-wide state of the log file. Never destroyed, so a thread still
// logging while the process ends meets no destructed object.
struct State {
  std::mutex mu;                    // guards sink, path; held while a line is written
  std::unique_ptr<Sink> sink;       // guarded by mu
  std::string path;                 // guarded by mu: full path of the file of `sink`
  uint64_t rotations = 0;           // guarded by mu
  bool write_failure_told = false;  // guarded by mu: a failed write of `sink` was reported
  std::string program_dir;          // written by Start before the thread starts
  config::App settings;             // written by Start before the thread starts
  base::Sink* out = nullptr;        // written by Start before the thread starts: reports
  base::Sink* echo = nullptr;       // guarded by mu: where ERROR lines are also written
  std::mutex rot_mu;                // guards stop
  std::condition_variable rot_cv;   // wakes the rotation thread for Stop
  bool stop = false;                // guarded by rot_mu
  std::thread rotator;              // started and joined on the calling thread only
};

State& S() {
  static State* const state = new State;
  return *state;
}

std::string getLogFilePath() { return S().settings.RuntimeRootPath + S().settings.LogSavePath; }

std::string getLogFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const config::App& app = S().settings;
  return app.LogSaveName + FormatTimeLayout(app.TimeFormat, local) + "." + app.LogFileExt;
}

// The run can no longer log: say so on the standard logger and end the
// process at once (see Setup). The sink writes straight to its descriptors;
// stdio is flushed for what a library may have buffered.
[[noreturn]] void FatalLogFailure(const std::string& line) {
  if (S().out != nullptr) stdlog::Print(*S().out, line);
  std::fflush(nullptr);
  std::_Exit(base::kExitFailed);
}

struct Opened {
  std::unique_ptr<Sink> sink;
  std::string path;
};

// Opens the file for the current time below `program_dir` (no lock held).
base::Result<Opened> OpenLogFile(const std::string& program_dir) {
  const std::string dir = program_dir + getLogFilePath();
  const std::string name = getLogFileName();
  base::Result<int> fd = file::MustOpen(name, dir);
  if (!fd.ok()) return fd.error();
  return Opened{std::make_unique<Sink>(*fd), dir + name};
}

// Exchanges the sink under the writers' lock; the old file is closed after
// the lock is released, when no writer can reach it any more.
void Install(Opened opened) {
  std::unique_ptr<Sink> old;
  {
    std::lock_guard lock(S().mu);
    old = std::exchange(S().sink, std::move(opened.sink));
    S().path = std::move(opened.path);
    S().write_failure_told = false;  // a new file's failures are reported afresh
  }
}

void Rotate() {
  base::Result<Opened> opened = OpenLogFile(S().program_dir);
  if (!opened.ok()) FatalLogFailure("logging.Setup err: " + opened.error().text());
  Install(std::move(*opened));
  std::lock_guard lock(S().mu);
  ++S().rotations;
}

// Replaces the file every `every`, counted from the start of the task.
void RotationLoop(std::chrono::milliseconds every) {
  try {
    auto next = std::chrono::steady_clock::now() + every;
    for (;;) {
      {
        std::unique_lock lock(S().rot_mu);
        if (S().rot_cv.wait_until(lock, next, [] { return S().stop; })) return;
      }
      Rotate();
      next += every;
    }
  } catch (const std::exception& e) {
    FatalLogFailure(std::string("logging.recover err: ") + e.what());
  }
}

// Built by appending to one string: GCC 12 at -O2 and above warns (-Wrestrict,
// a false alarm) on a literal + std::string&& chain once it is inlined here.
std::string Prefix(Level level, const std::source_location& where) {
  const std::string_view flag = levelFlags[static_cast<std::size_t>(level)];
  std::string_view file = where.file_name() == nullptr ? "" : where.file_name();
  std::string prefix;
  prefix.append("[").append(flag).append("]");
  if (file.empty() || where.line() == 0) return prefix;
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  prefix.append("[").append(file).append(":").append(std::to_string(where.line())).append("]");
  return prefix;
}

std::string WriteFailureText(const std::string& path, int err) {
  return "log file " + path + ": write failed: " + base::ErrnoText(err) +
         "; later lines of this file may be lost too";
}

std::string Message(std::initializer_list<Item> values) {
  std::string msg = "[";
  for (const Item& v : values) {
    if (msg.size() > 1) msg.push_back(' ');
    msg.append(v.text());
  }
  msg.push_back(']');
  return msg;
}

void Write(Level level, std::initializer_list<Item> values, const std::source_location& where) {
  std::string prefix = Prefix(level, where);
  const std::string msg = Message(values);
  std::lock_guard lock(S().mu);
  if (!S().sink) return;
  if (level == ERROR && S().echo != nullptr) {
    S().echo->Line(base::Sink::kErr, prefix + LineTimestamp() + msg);
  }
  const int err = S().sink->logger.PrintWithPrefix(prefix, msg);
  // The run goes on: its database outcomes matter more than the log. Said
  // once per file, so a full disk costs one line on standard error, not one
  // per record.
  if (err != 0 && !S().write_failure_told) {
    S().write_failure_told = true;
    if (S().out != nullptr) stdlog::Print(*S().out, WriteFailureText(S().path, err));
  }
}

base::Error StartQuiet(const config::App& settings, std::string program_dir,
                       std::chrono::milliseconds every, base::Sink* out, bool announce) {
  Stop();
  S().program_dir = std::move(program_dir);
  S().settings = settings;
  S().out = out;
  base::Result<Opened> opened = OpenLogFile(S().program_dir);
  if (!opened.ok()) return opened.error();
  if (announce && out != nullptr) out->Err(S().program_dir + getLogFilePath());
  Install(std::move(*opened));
  {
    std::lock_guard lock(S().mu);
    S().rotations = 0;
  }
  {
    std::lock_guard lock(S().rot_mu);
    S().stop = false;
  }
  S().rotator = std::thread(RotationLoop, every);
  return {};
}

}  // namespace

base::Error Setup(const config::App& settings, std::string program_dir, base::Sink& out) {
  return StartQuiet(settings, std::move(program_dir),
                    std::chrono::duration_cast<std::chrono::milliseconds>(kRotateEvery), &out,
                    true);
}

void EchoErrors(base::Sink* sink) {
  std::lock_guard lock(S().mu);
  S().echo = sink;
}

void WriteLine(Level level, std::initializer_list<Item> values, const std::source_location& where) {
  Write(level, values, where);
}

void Info(std::initializer_list<Item> values, std::source_location where) {
  Write(INFO, values, where);
}

void Error(std::initializer_list<Item> values, std::source_location where) {
  Write(ERROR, values, where);
}

base::Error Start(const config::App& settings, std::string program_dir,
                  std::chrono::milliseconds rotate_every, base::Sink* out) {
  return StartQuiet(settings, std::move(program_dir), rotate_every, out, false);
}

void Stop() {
  {
    std::lock_guard lock(S().rot_mu);
    S().stop = true;
  }
  S().rot_cv.notify_all();
  if (S().rotator.joinable()) S().rotator.join();
  Install(Opened{nullptr, std::string()});
}

uint64_t RotationCount() {
  std::lock_guard lock(S().mu);
  return S().rotations;
}

std::string CurrentFilePath() {
  std::lock_guard lock(S().mu);
  return S().path;
}

}  // namespace logging
