#include "logging/log_file.h"

#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "config/settings.h"
#include "logging/file.h"
#include "logging/std_logger.h"
#include "logging/time_layout.h"

namespace logging {

namespace {

constexpr std::string_view kDefaultPrefix;
constexpr auto kRotateEvery = std::chrono::seconds(86400);

// The open log file with its line logger; replaced whole at each rotation.
struct Sink {
  int fd;
  LineLogger logger;
  explicit Sink(int f) : fd(f), logger(f, std::string(kDefaultPrefix)) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { (void)::close(fd); }  // a failure to close is ignored
};

// Process-wide state of the log file. Never destroyed, so a thread still
// logging while the process ends meets no destructed object.
struct State {
  std::mutex mu;                   // guards sink, path; held while a line is written
  std::unique_ptr<Sink> sink;      // guarded by mu
  std::string path;                // guarded by mu: full path of the file of `sink`
  uint64_t rotations = 0;          // guarded by mu
  base::Sink* echo = nullptr;      // guarded by mu: where ERROR lines are also written
  std::string program_dir;         // written by Start before the thread starts
  std::mutex rot_mu;               // guards stop
  std::condition_variable rot_cv;  // wakes the rotation thread for Stop
  bool stop = false;               // guarded by rot_mu
  std::thread rotator;             // started and joined on the calling thread only
};

State& S() {
  static State* const state = new State;
  return *state;
}

// The settings are read at the moment of use, never cached.
std::string getLogFilePath() {
  return config::AppSetting.RuntimeRootPath + config::AppSetting.LogSavePath;
}

std::string getLogFileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return config::AppSetting.LogSaveName + FormatTimeLayout(config::AppSetting.TimeFormat, local) +
         "." + config::AppSetting.LogFileExt;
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
  }
}

void Rotate() {
  base::Result<Opened> opened = OpenLogFile(S().program_dir);
  if (!opened.ok()) stdlog::Fatal("logging.Setup err: " + opened.error().text());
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
    stdlog::Fatal(std::string("logging.recover err: ") + e.what());
  }
}

std::string Prefix(Level level, const std::source_location& where) {
  const std::string_view flag = levelFlags[static_cast<std::size_t>(level)];
  std::string_view file = where.file_name() == nullptr ? "" : where.file_name();
  if (file.empty() || where.line() == 0) return "[" + std::string(flag) + "]";
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  return "[" + std::string(flag) + "][" + std::string(file) + ":" + std::to_string(where.line()) +
         "]";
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
  S().sink->logger.PrintWithPrefix(std::move(prefix), msg);
}

base::Error StartQuiet(std::string program_dir, std::chrono::milliseconds every, bool announce) {
  Stop();
  S().program_dir = std::move(program_dir);
  base::Result<Opened> opened = OpenLogFile(S().program_dir);
  if (!opened.ok()) return opened.error();
  if (announce) {
    const std::string dir = S().program_dir + getLogFilePath() + "\n";
    (void)base::WriteAll(STDERR_FILENO, dir);
  }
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

void Setup() {
  base::Result<std::string> dir = config::GetCurrentPath();
  base::Error err =
      StartQuiet(dir.ok() ? *dir : std::string(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(kRotateEvery), true);
  if (!err.ok()) stdlog::Fatal("logging.Setup err: " + err.text());
}

void EchoErrors(base::Sink* sink) {
  std::lock_guard lock(S().mu);
  S().echo = sink;
}

void Info(std::initializer_list<Item> values, std::source_location where) {
  Write(INFO, values, where);
}

void Error(std::initializer_list<Item> values, std::source_location where) {
  Write(ERROR, values, where);
}

base::Error Start(std::string program_dir, std::chrono::milliseconds rotate_every) {
  return StartQuiet(std::move(program_dir), rotate_every, false);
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
