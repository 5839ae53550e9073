/*
 * Builds the text of the version command from what each library offers: a call into the library
 * for some, macros fixed at compile time for the others.
 */
#include "app/ctl_version.h"

#include <curl/curl.h>
#include <expat.h>
#include <fmt/format.h>
#include <mysql.h>
#include <toml++/toml.h>

#include <nlohmann/json.hpp>

#ifndef EASYNC_VERSION
#error "EASYNC_VERSION must be defined by the build (CMake's project version)"
#endif

namespace app {
namespace {

// "expat_2.5.0" as expat names itself: the number alone.
std::string_view ExpatNumber() {
  // The view refers to expat's own constant string, so the part returned stays valid after the
  // call.
  std::string_view v = XML_ExpatVersion();
  const std::size_t underscore = v.find('_');
  return underscore == std::string_view::npos ? v : v.substr(underscore + 1);
}

}  // namespace

std::string_view Version() { return EASYNC_VERSION; }

std::string VersionText() {
  std::string out = fmt::format("easync {}\n", Version());
  out += fmt::format("libmariadb {}\n", mysql_get_client_info());
  out += fmt::format("libcurl {}\n", curl_version_info(CURLVERSION_NOW)->version);
  out += fmt::format("expat {}\n", ExpatNumber());
  out += fmt::format("toml++ {}.{}.{}\n", TOML_LIB_MAJOR, TOML_LIB_MINOR, TOML_LIB_PATCH);
  out += fmt::format("nlohmann/json {}.{}.{}\n", NLOHMANN_JSON_VERSION_MAJOR,
                     NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH);
  // fmt packs its version into one number, major * 10000 + minor * 100 + patch: 70103 would print
  // as 7.1.3.
  out += fmt::format("fmt {}.{}.{}\n", FMT_VERSION / 10000, FMT_VERSION / 100 % 100,
                     FMT_VERSION % 100);
  return out;
}

}  // namespace app
