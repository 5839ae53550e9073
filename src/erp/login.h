#pragma once

// ERP login and the session broker.

#include <string>
#include <string_view>

#include "base/error.h"

namespace erp {

struct EASLoginInfo {
  std::string UserName;
  std::string Password;
  std::string SlnName;
  std::string DcName;
  std::string Language;
  std::string DbType;
  std::string Url;
};

// Filled once by InitWebS, read-only afterwards.
extern EASLoginInfo user;

// Fills `user` (sln "eas", dc "RENK", language "L2", db type "1"), creates the
// broker's two queues (capacity 100), sets lasttime 360 s back and starts the
// broker thread; returns at once. Called once at start-up. A later call
// (tests) first stops the running broker, then fills `user` and starts a new
// one; no other thread may use `user` meanwhile.
void InitWebS(std::string use, std::string pass, std::string url);

struct LoginResult {
  std::string SessionId;
  base::Error err;
};

// Logs in: to user.Url when url is empty, else to url (with "OBLT" replaced
// by "RENK" in the envelope). Writes the "resstr:" line on the standard
// logger with every form of the password masked. The first multiRef's
// sessionId is the result, also after a later decoding failure; without one,
// an empty id with the decoding failure (none for a well-formed answer such
// as a SOAP fault). Transport and decoding failures are also written to
// standard output; an unusable URL fails silently. Safe from any thread.
LoginResult EASWebServiceLogin(std::string_view url);

// Asks the process-wide broker for a session id: one signal on the request
// queue, then one reply from the reply queue. Waits for the reply. Before
// InitWebS the reply is a failure text beginning with "error:".
std::string AskSessionId();

// The session-id convention: usable when longer than 6 bytes and not
// beginning with "error:".
bool UsableSessionId(std::string_view reply);

}  // namespace erp
