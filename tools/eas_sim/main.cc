// eas-sim: a small ERP stand-in on 127.0.0.1 (see --help).

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "options.h"
#include "simulator.h"

namespace {

// Writes the port through a temporary file and a rename, so that a script
// waiting for the file never reads it half written.
bool WritePortFile(const std::string& path, int port, std::string& error) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << '\n';
    if (!out.flush()) {
      error = "cannot write port file " + tmp;
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + tmp + " to " + path;
    return false;
  }
  return true;
}

int Fail(const std::string& error, int status) {
  std::fprintf(stderr, "eas-sim: %s\n", error.c_str());
  if (status == 2) {
    std::fputs("Try 'eas-sim --help'.\n", stderr);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  eas_sim::Options opts;
  std::string error;
  if (!eas_sim::ParseOptions(argc, argv, opts, error)) {
    return Fail(error, 2);
  }
  if (opts.help) {
    std::fwrite(eas_sim::HelpText().data(), 1, eas_sim::HelpText().size(), stdout);
    return 0;
  }

  // Every thread inherits the blocked mask; one thread takes the signals.
  // A shell starts background jobs with SIGINT ignored, and an ignored signal
  // never reaches sigwait, so both get their default disposition back first.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  eas_sim::Simulator sim(opts);
  int port = sim.Bind(error);
  if (port < 0) {
    return Fail(error, 1);
  }
  if (!opts.port_file.empty() && !WritePortFile(opts.port_file, port, error)) {
    return Fail(error, 1);
  }
  std::printf("eas-sim listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::thread stopper([&sim, &stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    sim.Stop();
  });
  sim.Listen();
  // Listen also returns when the accept loop fails; wake the stopper then.
  kill(getpid(), SIGTERM);
  stopper.join();
  std::printf("eas-sim stopped: %s\n", sim.StatsJson().c_str());
  return 0;
}
