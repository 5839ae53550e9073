#include "app/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "base/exit_status.h"

namespace app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The first stop signal; 0 until one arrives. Lock-free, so the handler may
// touch it.
std::atomic<int> first_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The line a second signal writes while a request is in flight. Two buffers:
// SetInFlight fills the one not in use, then publishes it, so the handler
// never reads a line half written (unless two changes overtake one signal).
constexpr std::size_t kNoticeSize = 512;
char notices[2][kNoticeSize];
std::atomic<std::size_t> notice_len[2] = {0, 0};
std::atomic<int> current_notice{0};
const char* program_name = "easync";

void WriteNotice() {
  const int i = current_notice.load();
  const std::size_t n = notice_len[i].load();
  if (n == 0) return;
  const char* p = notices[i];
  for (std::size_t left = n; left > 0;) {
    const ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) return;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void RestoreDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(sig, &dfl, nullptr);
}

// Only async-signal-safe calls: atomics, sigaction, raise.
void OnStopSignal(int sig) {
  int none = 0;
  if (first_stop.compare_exchange_strong(none, sig)) return;
  // A second signal: the request in flight is named, then the default
  // disposition, and raised again. It is blocked while this handler runs and
  // arrives as soon as the handler returns.
  WriteNotice();
  RestoreDefault(sig);
  (void)raise(sig);
}

}  // namespace

void SetInFlight(std::initializer_list<std::string_view> request) {
  const int next = 1 - current_notice.load();
  std::size_t n = 0;
  const auto put = [&](std::string_view piece) {
    const std::size_t take = std::min(piece.size(), kNoticeSize - n);
    std::memcpy(notices[next] + n, piece.data(), take);
    n += take;
  };
  if (request.size() > 0) {
    put(program_name);
    put(": second stop signal while waiting for the ERP: ");
    for (const std::string_view piece : request) put(piece);
    put(" is in doubt; the next run reports it\n");
  }
  notice_len[next].store(n);
  current_notice.store(next);
}

void InstallStopHandlers(const char* program) {
  program_name = program;
  struct sigaction act {};
  act.sa_handler = OnStopSignal;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  for (int sig : kStopSignals) sigaddset(&act.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    (void)sigaction(sig, &act, nullptr);
  }
}

bool StopRequested() { return first_stop.load() != 0; }

int StopSignal() { return first_stop.load(); }

void EndBySignal(int signal) {
  std::cout.flush();
  std::cerr.flush();
  (void)std::fflush(nullptr);
  RestoreDefault(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  (void)pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  (void)raise(signal);
  std::_Exit(base::ExitStatusOfSignal(signal));
}

}  // namespace app
