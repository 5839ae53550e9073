/*
 * Turns the command line into an Options value in one pass over the arguments. SetFlag takes those
 * that stand alone; the others are looked up in the ValueOptions table, whose setter checks the
 * text and stores it in its field. Each option is applied as it is met, so the last of a repeated
 * value option wins, and after a failure `out` keeps what was set before it.
 */
#include "options.h"

#include <charconv>
#include <functional>
#include <map>

namespace eas_sim {
namespace {

// Nothing ties this text to the parser: a new option needs its line here as well as an entry in
// ValueOptions or SetFlag.
constexpr std::string_view kHelp = R"(Usage: eas-sim [OPTION]...
A small ERP stand-in on 127.0.0.1. It answers the SOAP services that easync
calls, with verdicts chosen on the command line, and can log every request it
receives.

Services (POST; the base URL is http://127.0.0.1:PORT, a path prefix is allowed):
  .../ormrpc/services/EASLogin?wsdl               login: a fresh session id
  .../ormrpc/services/WSSynMasterDataFacade?wsdl  synMaterial: one material;
                                                  queryMaterialData: one material
  .../ormrpc/services/WSSCMWebServiceFacade?wsdl  importBill: one bill or an array;
                                                  queryScmBillData: one bill
  GET /stats    {"connections":..,"logins":..,"materials":..,"bills":..,
                 "queries":..,"rejected":..,"faults":..} since start

Queries: the stand-in holds every bill and material it accepted since it
started, as it received them. queryScmBillData (billType and request
{"number":"..."}) answers {"found":true,"billType":..,"number":..,"bill":{..}}
or {"found":false,"billType":..,"number":..,"message":..};
queryMaterialData the same with "material". An unknown session gets
{"found":false,"message":"session invalid or expired"}.

Verdicts: a material or bill call whose session id no login handed out is
rejected with "session invalid or expired". Otherwise a material is rejected
when its materialNumber matches --reject-material, a bill call when the number
of any of its bills ("number", or head.billNumber of an issue bill) matches
--reject-bill; everything else is accepted.

Options:
  --port N               listen on 127.0.0.1:N; 0 (the default) picks a free port
  --port-file FILE       write the chosen port to FILE once listening
  --log FILE             append one JSON line per request: time, service, session,
                         billType, payload, verdict, message (passwords are not logged)
  --reject-login         answer every login with a SOAP fault (HTTP 500, no session)
  --reject-material RE   reject materials whose number contains a match of the
                         regular expression RE (ECMAScript; anchor with ^ and $)
  --reject-bill RE       reject bill calls in which a bill number matches RE
  --reject-message TEXT  the message of a rejection; {number} stands for the
                         rejected number (default: a message naming the number)
  --fault                answer every material and bill call with a SOAP fault
                         (HTTP 500); logins still work unless --reject-login
  --delay-ms N           wait N milliseconds before every SOAP answer
  --delay-number RE      only bill imports and material pushes in which a bill
                         or material number matches RE wait --delay-ms, after
                         they are judged and kept (a client that gives up
                         meanwhile leaves them held); every other call answers
                         at once
  --threads N            worker threads, one per open connection (default 16)
  -h, --help             show this text and exit

SIGTERM or SIGINT stops it cleanly (exit status 0). Exit status 2 means a
usage error, 1 that it could not listen or open its files.
)";

// from_chars skips no blanks and takes no plus sign, and it must consume the whole text: "80x"
// stops at the x and is refused, as are "" and a number too big for int. `out` changes only on
// success.
bool ParseInt(std::string_view text, int min, int max, int& out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

// Compiling the pattern here makes a bad one a usage error before the server starts. When the
// constructor throws, emplace leaves `out` empty, so a pattern set earlier is gone too.
bool ParsePattern(const std::string& text, std::optional<std::regex>& out, std::string& error) {
  try {
    out.emplace(text, std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error& e) {
    error = "invalid regular expression '" + text + "': " + e.what();
    return false;
  }
}

// Stores the value of one option; returns false with `error` set.
using Setter = std::function<bool(Options&, const std::string&, std::string&)>;

// The lambda lives on in the static table after this function returns, so it must capture the
// member pointer and the limits by value.
Setter IntSetter(int Options::*field, int min, int max) {
  return [=](Options& o, const std::string& v, std::string& error) {
    if (ParseInt(v, min, max, o.*field)) {
      return true;
    }
    error = "'" + v + "' is not a whole number from " + std::to_string(min) + " to " +
            std::to_string(max);
    return false;
  };
}

// Takes any text, even an empty one: "--log=" leaves log_file empty, which means no log.
Setter TextSetter(std::string Options::*field) {
  return [=](Options& o, const std::string& v, std::string&) {
    o.*field = v;
    return true;
  };
}

Setter PatternSetter(std::optional<std::regex> Options::*field) {
  return [=](Options& o, const std::string& v, std::string& error) {
    return ParsePattern(v, o.*field, error);
  };
}

// Built on the first call and shared by later ones. The limits given here are the only range
// checks on the numbers: --threads starts at 1 because a pool without workers would serve nobody,
// and --delay-ms ends at ten minutes.
const std::map<std::string, Setter, std::less<>>& ValueOptions() {
  static const std::map<std::string, Setter, std::less<>> options = {
      {"--port", IntSetter(&Options::port, 0, 65535)},
      {"--port-file", TextSetter(&Options::port_file)},
      {"--log", TextSetter(&Options::log_file)},
      {"--reject-material", PatternSetter(&Options::reject_material)},
      {"--reject-bill", PatternSetter(&Options::reject_bill)},
      {"--delay-number", PatternSetter(&Options::delay_number)},
      {"--reject-message", TextSetter(&Options::reject_message)},
      {"--delay-ms", IntSetter(&Options::delay_ms, 0, 600000)},
      {"--threads", IntSetter(&Options::threads, 1, 1024)},
  };
  return options;
}

// Compares the whole argument, before any split at '='. So "--fault=1" is no flag; it is split
// later, misses the table and is reported as unknown option '--fault'.
bool SetFlag(std::string_view name, Options& o) {
  if (name == "--reject-login") {
    o.reject_login = true;
  } else if (name == "--fault") {
    o.fault = true;
  } else if (name == "-h" || name == "--help") {
    o.help = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string_view HelpText() { return kHelp; }

bool ParseOptions(int argc, const char* const* argv, Options& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // --help does not end the loop: a bad option after it still makes the parse fail.
    if (SetFlag(arg, out)) {
      continue;
    }
    std::optional<std::string> value;
    // Splits at the first '=' only, so "--reject-message=a=b" gives the value "a=b".
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto it = ValueOptions().find(arg);
    if (it == ValueOptions().end()) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        error = "option '" + arg + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: "--log --fault" names a log file
      // "--fault" and sets no flag.
      value = argv[++i];
    }
    if (!it->second(out, *value, error)) {
      // A setter does not know its option's name, so it is put in front here: "--port: '70000' is
      // not a whole number from 0 to 65535".
      error.insert(0, arg + ": ");
      return false;
    }
  }
  return true;
}

}  // namespace eas_sim
