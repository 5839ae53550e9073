#pragma once

// The settings files of a program staged for a test: conf/app.ini and
// conf/conf.toml below its directory.

#include <string>

#include "tests/support/mariadb.h"

namespace testsupport {

// Writes dir/conf/app.ini (runtime/ and its logs/ below dir, the ERP at `url`
// with user alice and EasTimeout `timeout_s`, the engine's connection to
// `schema`) and dir/conf/conf.toml (db.dsn for `schema`).
void WriteSettings(const std::string& dir, const TestSchema& schema, const std::string& url,
                   int timeout_s);

}  // namespace testsupport
