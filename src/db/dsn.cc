/*
 * Takes a connection text apart into a Dsn, escapes option values for such a text, and masks its
 * secrets for output. ParseDsn cuts the text at its separators and passes the pieces to
 * ParseNetAddress and ParseOptions, which fill the same Dsn; the first error ends the parse and
 * the half-filled Dsn is dropped. MaskDsn runs ParseDsn first, because only a text that parses
 * shows where the password ends and which options are unsupported.
 */
#include "db/dsn.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace db {

namespace {

// Splits "host[:port]" or "[v6-host][:port]"; an empty host means 127.0.0.1.
base::Error ParseAddress(std::string_view addr, Dsn& dsn) {
  std::string_view host = addr;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    const auto close = addr.find(']');
    if (close == std::string_view::npos) return base::Error("invalid DSN: unclosed [ in address");
    // For "[::1]:3307" close is 4, so the host is the 3 characters "::1" and rest is ":3307". The
    // brackets are not kept in dsn.host.
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return base::Error("invalid DSN: bad address");
    if (!rest.empty()) port = rest.substr(1);
  } else if (const auto colon = addr.find(':'); colon != std::string_view::npos) {
    // A second colon outside brackets is refused because "::1" could not be split into host and
    // port without guessing.
    if (addr.find(':', colon + 1) != std::string_view::npos) {
      return base::Error("invalid DSN: too many colons in address");
    }
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  dsn.host = host.empty() ? std::string(kDefaultHost) : std::string(host);
  if (port.empty()) {
    dsn.port = kDefaultPort;
    return {};
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign for an unsigned value, so "-1" fails as "33x" does. Port 0 is refused
  // too; an empty port, as in "db:", has already become the default.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return base::Error("invalid DSN: invalid port in address");
  }
  dsn.port = value;
  return {};
}

// "tcp(addr)", "tcp" or nothing.
base::Error ParseNetAddress(std::string_view net_addr, Dsn& dsn) {
  if (net_addr.empty() || net_addr == "tcp") return ParseAddress("", dsn);
  const auto open = net_addr.find('(');
  if (open == std::string_view::npos || net_addr.back() != ')') {
    return base::Error("invalid DSN: network address not terminated (missing closing brace)");
  }
  if (net_addr.substr(0, open) != "tcp") {
    return base::Error("invalid DSN: unknown network; only tcp is supported");
  }
  // The 2 stands for the two parentheses: "tcp(db:3307)" has 12 characters and open is 3, so 12 -
  // 3 - 2 = 7 are taken, "db:3307".
  return ParseAddress(net_addr.substr(open + 1, net_addr.size() - open - 2), dsn);
}

base::Result<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    return false;
  }
  return base::Error("invalid bool");
}

// An option given twice keeps its last value, as each branch overwrites the field. An unknown key
// is no error: its name alone is recorded, which MaskDsn later uses to find the value to hide.
base::Error ParseOption(std::string_view key, std::string_view value, Dsn& dsn) {
  if (key == "charset") {
    dsn.charset = std::string(value);
  } else if (key == "parseTime") {
    auto b = ParseBool(value);
    if (!b.ok()) return base::Error("invalid DSN: parseTime is not a boolean");
    dsn.parse_time = *b;
  } else if (key == "loc") {
    if (value == "Local") {
      dsn.loc = TimeZoneMode::kLocal;
    } else if (value == "UTC") {
      dsn.loc = TimeZoneMode::kUtc;
    } else {
      return base::Error("invalid DSN: loc must be Local or UTC");
    }
  } else if (key == "tls") {
    auto mode = ParseTlsMode(value);
    if (!mode.ok()) return mode.error();
    dsn.options.tls = *mode;
  } else if (key == "tlsCaFile") {
    dsn.options.tls_ca_file = std::string(value);
  } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
    auto seconds = ParseTimeoutSeconds(value);
    if (!seconds.ok()) {
      return base::Error("invalid DSN: " + std::string(key) + " " + seconds.error().text());
    }
    (key == "timeout"       ? dsn.options.connect_timeout
     : key == "readTimeout" ? dsn.options.read_timeout
                            : dsn.options.write_timeout) = *seconds;
  } else {
    dsn.unsupported.emplace_back(key);
  }
  return {};
}

// Option values are %-escaped as in a URL query, so that one may hold "/",
// "&" or "?" (a file name: tlsCaFile=%2Fetc%2Fmysql%2Fca.pem).
base::Result<std::string> Unescape(std::string_view key, std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Bytes other than "%" are copied as they stand, so a "+" stays a plus and does not become a
    // space.
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    unsigned byte = 0;
    const char* first = value.data() + i + 1;
    // Parses only when two characters follow the "%". The empty result used otherwise has an ec
    // that looks like success, which is why the next check tests the length again. "%2G" fails
    // because parsing stops after one digit.
    const auto [end, ec] = i + 2 < value.size() ? std::from_chars(first, first + 2, byte, 16)
                                                : std::from_chars_result{};
    if (i + 2 >= value.size() || ec != std::errc() || end != first + 2) {
      return base::Error("invalid DSN: option " + std::string(key) + " has a bad %-escape");
    }
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

base::Error ParseOptions(std::string_view opts, Dsn& dsn) {
  while (!opts.empty()) {
    // The split at "&" and "=" comes before unescaping, so an escaped "%26" in a value cannot
    // start a new option. Only the first "=" separates, so a value may hold more of them.
    const auto amp = opts.find('&');
    const std::string_view pair = opts.substr(0, amp);
    opts = amp == std::string_view::npos ? std::string_view() : opts.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      return base::Error("invalid DSN: option without value; did you forget to escape it?");
    }
    const std::string_view key = pair.substr(0, eq);
    auto value = Unescape(key, pair.substr(eq + 1));
    if (!value.ok()) return value.error();
    if (auto err = ParseOption(key, *value, dsn); !err.ok()) return err;
  }
  return {};
}

}  // namespace

base::Result<Dsn> ParseDsn(std::string_view text) {
  // Example: "u:p@ss@tcp(db:3307)/shop?loc=UTC" is cut at its last "/", then at the last "@"
  // before it, which leaves "u:p@ss" and so the password "p@ss". A raw "/" in an option value
  // would move the first cut, hence the escaping.
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return base::Error("invalid DSN: missing the slash separating the database name");
  }
  Dsn dsn;
  const std::string_view head = text.substr(0, slash);
  const std::string_view tail = text.substr(slash + 1);
  const auto at = head.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view cred = head.substr(0, at);
    const auto colon = cred.find(':');
    dsn.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) dsn.password = std::string(cred.substr(colon + 1));
  }
  const std::string_view net_addr = at == std::string_view::npos ? head : head.substr(at + 1);
  if (auto err = ParseNetAddress(net_addr, dsn); !err.ok()) return err;
  const auto question = tail.find('?');
  dsn.name = std::string(tail.substr(0, question));
  if (question != std::string_view::npos) {
    if (auto err = ParseOptions(tail.substr(question + 1), dsn); !err.ok()) return err;
  }
  return dsn;
}

// The reverse of Unescape for the characters listed: "/" is 0x2F, so its two halves, 2 and 15,
// give "%2F". "%" itself must be among them, or a literal "%41" would be read back as "A".
std::string EscapeDsnValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '/' || c == '&' || c == '?' || c == '%' || c == '=' || c == '#') {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// `text` with the value of each option in `names` replaced by base::kMask.
std::string MaskOptionValues(std::string_view text, const std::vector<std::string>& names) {
  // Expects a text that ParseDsn accepted with at least one option, so the "?" exists. The search
  // starts at the last "/" because a password may hold a "?" too.
  const auto question = text.find('?', text.rfind('/'));
  std::string out(text.substr(0, question + 1));
  std::string_view opts = text.substr(question + 1);
  // The break is at the end so that the last pair, which has no "&" after it, is still written.
  // Empty pairs are copied, which keeps the "&" signs as they were.
  for (bool first = true;; first = false) {
    const auto amp = opts.find('&');
    const std::string_view pair = opts.substr(0, amp);
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (!first) out += '&';
    if (eq != std::string_view::npos && std::find(names.begin(), names.end(), key) != names.end()) {
      out.append(key).append("=").append(base::kMask);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    opts = opts.substr(amp + 1);
  }
  return out;
}

}  // namespace

std::string MaskDsn(std::string_view text) {
  auto parsed = ParseDsn(text);
  if (parsed.ok()) {
    // The values of options nothing acts on are not known to be harmless.
    std::string source = parsed->unsupported.empty() ? std::string(text)
                                                     : MaskOptionValues(text, parsed->unsupported);
    // From here text views source, so the positions below are those of the string with option
    // values already masked.
    text = source;
    if (parsed->password.empty()) return source;
    // A password that is not empty implies a ":" after the user name, and that is the first one in
    // the text. The "@" is found as in ParseDsn, so a password holding "@" is replaced whole.
    const auto colon = text.find(':');
    const auto at = text.substr(0, text.rfind('/')).rfind('@');
    std::string out(text.substr(0, colon + 1));
    out.append(base::kMask).append(base::MaskSecret(text.substr(at), parsed->password));
    return base::MaskSecret(out, parsed->password);
  }
  // Unreadable: where the password ends cannot be told, so everything after
  // the user name goes. Without a ":" or "@" no user name can be told apart
  // either (the text may be a password alone), and the whole text goes.
  if (text.empty()) return "";
  const auto user_end = text.find_first_of(":@");
  if (user_end == std::string_view::npos) return std::string(base::kMask);
  return std::string(text.substr(0, user_end + 1)) + std::string(base::kMask);
}

}  // namespace db
