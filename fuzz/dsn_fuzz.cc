// Fuzz target: the connection-text reader (db::ParseDsn) and its masking
// (db::MaskDsn).
//
// Besides "no crash, no sanitizer report", each input checks:
//   - a text that reads has a host and a port in 1..65535;
//   - the masked text never shows the password (one without "*", which the
//     mask itself is made of); a text that does not read shows at most its
//     user name (up to the first ":" or "@") in front of the mask;
//   - the outcome does not depend on the credentials: the same text with every
//     byte of user and password replaced reads the same way, with the same
//     failure text, so no failure can quote them.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/dsn.h"
#include "fuzz_check.h"

namespace {

using fuzz::Check;

// The text with the bytes in front of the last "@" before the last "/"
// (user and password) replaced by "x", or the text itself when it has none.
std::string WithOtherCredentials(std::string_view text) {
  std::string out(text);
  const auto slash = text.rfind('/');
  if (slash == std::string_view::npos) return out;
  const auto at = text.substr(0, slash).rfind('@');
  if (at == std::string_view::npos) return out;
  for (std::size_t i = 0; i < at; ++i) {
    if (out[i] != ':') out[i] = 'x';
  }
  return out;
}

void CheckRead(std::string_view text, const db::Dsn& dsn) {
  Check(!dsn.host.empty(), "a connection text read without a host");
  Check(dsn.port >= 1 && dsn.port <= 65535, "a connection text read with a port out of range");
  if (dsn.password.empty() || dsn.password.find('*') != std::string::npos) return;
  Check(db::MaskDsn(text).find(dsn.password) == std::string::npos,
        "the masked connection text shows the password");
}

void CheckUnreadable(std::string_view text) {
  const std::string masked = db::MaskDsn(text);
  if (text.empty()) {
    Check(masked.empty(), "an empty connection text masked into more");
    return;
  }
  const auto user_end = text.find_first_of(":@");
  const std::string_view user =
      user_end == std::string_view::npos ? std::string_view() : text.substr(0, user_end + 1);
  Check(masked == std::string(user) + "******",
        "an unreadable connection text shows more than its user name");
}

void CheckSameOutcome(const base::Result<db::Dsn>& a, const base::Result<db::Dsn>& b) {
  Check(a.ok() == b.ok(), "the credentials decide whether a connection text reads");
  if (!a.ok()) {
    Check(a.error().text() == b.error().text(), "the credentials change the failure text");
    return;
  }
  Check(a->host == b->host && a->port == b->port && a->name == b->name &&
            a->charset == b->charset && a->parse_time == b->parse_time && a->loc == b->loc,
        "the credentials change what else the connection text says");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const base::Result<db::Dsn> dsn = db::ParseDsn(text);
  if (dsn.ok()) {
    CheckRead(text, *dsn);
  } else {
    CheckUnreadable(text);
  }
  const std::string other = WithOtherCredentials(text);
  if (other != text) CheckSameOutcome(dsn, db::ParseDsn(other));
  return 0;
}
