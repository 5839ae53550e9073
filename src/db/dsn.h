#pragma once

// The connection text of both pools:
//   user:password@tcp(host[:port])/name?charset=utf8&parseTime=True&loc=Local

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/connection_options.h"

namespace db {

inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr unsigned kDefaultPort = 3306;

// How date, date-time and timestamp values are read.
enum class TimeZoneMode {
  kLocal,  // wall time taken in the process's local zone (loc=Local, the default)
  kUtc,    // wall time taken as UTC (loc=UTC)
};

struct Dsn {
  std::string user;
  std::string password;
  std::string host;  // never empty: an empty address means 127.0.0.1
  unsigned port = kDefaultPort;
  std::string name;  // the database; may be empty
  // The connection's character set; "utf8" is served as utf8mb4, which holds
  // every utf8 text unchanged and 4-byte characters as well.
  std::string charset;
  bool parse_time = false;  // parseTime: date values as times, not as text
  TimeZoneMode loc = TimeZoneMode::kLocal;
  ConnectionOptions options;  // tls, tlsCaFile, timeout, readTimeout, writeTimeout
  // Names of the options present that nothing acts on, in the text's order;
  // their values are never kept (they may hold secrets).
  std::vector<std::string> unsupported;
};

// Reads a connection text. The user name ends at the first ":", the password
// runs up to the last "@" in front of the address, the database name follows
// the last "/", options follow the first "?" after it. The address is
// "tcp(host[:port])" (port 3306 when missing, 127.0.0.1:3306 when empty) or
// nothing at all (the same default). Known options: charset, parseTime, loc
// (Local or UTC) and those of ConnectionOptions, their values %-escaped as in
// a URL query (a "/" as %2F); the names of others are
// listed in `unsupported`. Error texts name what is wrong, never any part of
// the credentials or an option's value.
base::Result<Dsn> ParseDsn(std::string_view text);

// `value` %-escaped where it would end an option value or be read as the
// database's separator ("/", "&", "?", "%", "=", "#"), ready to follow
// "name=" in a connection text.
std::string EscapeDsnValue(std::string_view value);

// The connection text with its password replaced by base::kMask wherever it
// occurs, and the value of each option nothing acts on as well. A text that cannot be parsed keeps
// only its user name (up to the first ":" or "@") and that separator, followed by base::kMask; one
// with neither separator is base::kMask alone (an empty text stays empty). Safe for any output.
std::string MaskDsn(std::string_view text);

}  // namespace db
