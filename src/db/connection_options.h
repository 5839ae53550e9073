#pragma once

// The connection settings a connection text may carry beyond its address and
// credentials: transport encryption and time limits. Read here from the
// option values, put into effect by Connection::Open.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace db {

// Whether and how a connection is encrypted (option tls).
enum class TlsMode {
  kOff,         // false (the default): clear text
  kPreferred,   // preferred: TLS when the server offers it, certificate not verified
  kSkipVerify,  // skip-verify: TLS required, certificate not verified
  kVerify,      // true: TLS required, certificate and host name verified
};

struct ConnectionOptions {
  TlsMode tls = TlsMode::kOff;
  // PEM file of the certificate authorities the server's certificate is
  // verified against (option tlsCaFile); empty: the system's CAs.
  std::string tls_ca_file;
  // Time limits in whole seconds (a part of a second counts as one); unset:
  // 30 seconds to connect, no limit to read or write.
  std::optional<unsigned> connect_timeout;  // option timeout
  std::optional<unsigned> read_timeout;     // option readTimeout
  std::optional<unsigned> write_timeout;    // option writeTimeout
};

// "true", "skip-verify", "preferred", "false" (and the boolean spellings
// 1/0, t/f, TRUE/FALSE, True/False).
base::Result<TlsMode> ParseTlsMode(std::string_view value);
// The option value that selects `mode`.
std::string_view TlsModeName(TlsMode mode);

// A duration: a sequence of decimal numbers, each with an optional fraction
// and a unit (ns, us, ms, s, m, h), e.g. "30s", "1m30s", "1.5s", "500ms"; "0"
// alone is zero. Rounded up to whole seconds; zero means no limit.
base::Result<unsigned> ParseTimeoutSeconds(std::string_view value);

}  // namespace db
