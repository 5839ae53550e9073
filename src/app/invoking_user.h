#pragma once

// Who ran an easyncctl command, for the log lines and journal entries that
// record an operator's action.

#include <string>

namespace app {

// The person who runs the program: the name the root wrapper of /usr/bin
// passes in EASYNC_INVOKED_BY, else the login name of the session, else the
// user sudo names; followed by " (as <user>)" when the program runs as
// another user (the service user, through /usr/bin as root); the program's
// own user alone when that is all there is ("uid <n>" when it has no name).
std::string InvokingUser();

}  // namespace app
