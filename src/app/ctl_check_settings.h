#pragma once

// `easyncctl check`'s look at the settings file itself, before start-up
// reads it, so that what start-up would only report as a bare parse failure
// or a refused login is named with its place and its cause.

#include <string>

#include "app/ctl_check.h"

namespace app {

// Checks <program_dir>conf/app.ini (`program_dir` absolute, ending in "/"):
//  - settings file <path>: a file the reader refuses is a FAIL naming the
//    file's real path (links resolved) and the line;
//  - a password or secret whose unquoted value holds "#" or ";" is a WARN:
//    the reader takes the rest of the line for a comment and cuts the value,
//    so the server sees another password; backquotes keep it whole.
// False when the file cannot be read as settings (start-up would fail).
bool CheckSettingsFile(const std::string& program_dir, CheckReport& report);

}  // namespace app
