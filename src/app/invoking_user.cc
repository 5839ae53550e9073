#include "app/invoking_user.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace app {

namespace {

// The name of user `uid`; "uid <n>" when it has none.
std::string NameOfUser(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return fmt::format("uid {}", uid);
}

}  // namespace

std::string InvokingUser() {
  std::string runs_as = NameOfUser(::getuid());
  // Run as root through /usr/bin, the program runs as the service user: the
  // wrapper names the person in EASYNC_INVOKED_BY (the sudo user, else the
  // login); else the session's login, else the user sudo names.
  std::string who;
  std::array<char, 256> login{};
  if (const char* by = std::getenv("EASYNC_INVOKED_BY"); by != nullptr && *by != '\0') {
    who = by;
  } else if (::getlogin_r(login.data(), login.size()) == 0) {
    who = login.data();
  } else if (const char* sudo = std::getenv("SUDO_USER"); sudo != nullptr) {
    who = sudo;
  }
  if (who.empty() || who == runs_as) return runs_as;
  return who + " (as " + runs_as + ")";
}

}  // namespace app
