#include "app/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace app {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The first stop signal; 0 until one arrives. Lock-free, so the handler may
// touch it.
std::atomic<int> first_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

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
  // A second signal: default disposition, and raised again. It is blocked
  // while this handler runs and arrives as soon as the handler returns.
  RestoreDefault(sig);
  (void)raise(sig);
}

}  // namespace

void InstallStopHandlers() {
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
  std::_Exit(128 + signal);
}

}  // namespace app
