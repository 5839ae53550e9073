#pragma once

// ERP login and the start of the session broker.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "erp/broker.h"
#include "erp/client.h"

namespace erp {

// Fills the login record (sln "eas", dc "RENK", language "L2", db type "1")
// from the user, password and base URL, makes the run's ERP client and starts
// its broker (queues of capacity 100, lasttime 360 s back); returns at once.
// No login happens before the first request.
std::unique_ptr<Client> InitWebS(std::string use, std::string pass, std::string url,
                                 ClientSettings settings, base::Sink& out, logging::Log& log);

// Logs in: to the client's base URL when url is empty, else to url (with
// "OBLT" replaced by "RENK" in the envelope). Writes the "resstr:" line on
// the standard logger with every form of the password masked. The first
// multiRef's sessionId is the result, also after a later decoding failure;
// without one, an empty id with the decoding failure (none for a well-formed
// answer such as a SOAP fault). Transport and decoding failures are also
// written to standard output; an unusable URL fails silently. Safe from any
// thread.
LoginResult EASWebServiceLogin(const Client& c, std::string_view url);

// The session-id convention: usable when longer than 6 bytes and not
// beginning with "error:".
bool UsableSessionId(std::string_view reply);

}  // namespace erp
