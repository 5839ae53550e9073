#pragma once

// The command line of eas-sim.

#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace eas_sim {

// What the stand-in does, as the command line set it.
struct Options {
  int port = 0;               // 0: the kernel picks a free port
  std::string port_file;      // written with the port once listening; empty: none
  std::string log_file;       // one JSON line per received request; empty: none
  bool reject_login = false;  // every login answers a SOAP fault
  bool fault = false;         // every material and bill call answers a SOAP fault
  int delay_ms = 0;           // sleep before every SOAP answer (see delay_bill)
  int threads = 16;           // worker threads; each open connection holds one
  // Patterns searched (not fully matched) in material and bill numbers.
  std::optional<std::regex> reject_material;
  std::optional<std::regex> reject_bill;
  // When set, only bill imports and material pushes in which a number
  // matches wait delay_ms, after they are judged and kept; every other call
  // answers at once.
  std::optional<std::regex> delay_number;
  std::string reject_message;  // empty: the defaults of verdict.h
  bool help = false;
};

// The text printed by --help: every option and what it does.
std::string_view HelpText();

// Parses argv[1..argc). Accepts "--name value" and "--name=value". Returns
// false with a one-line reason in `error` on an unknown option, a missing or
// malformed value, or an invalid pattern.
bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error);

}  // namespace eas_sim
