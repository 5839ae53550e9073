#pragma once

// Whether the user running a program may read its settings files. A file that
// exists but cannot be read for its mode or owner (the package's files are
// root:easync 0640) would otherwise show as a parse failure or as empty
// settings; this names the cause.

#include <string>
#include <vector>

namespace app {

// One settings file this process may not read.
struct UnreadableFile {
  std::string path;    // as the program looks for it: <program dir>conf/app.ini
  std::string reason;  // e.g. "user alice may not read it: Permission denied
                       // (file mode 0640, owner root:easync)"
};

// The files conf/app.ini and conf/conf.toml below `program_dir` (absolute,
// ending in "/") that this process cannot open for reading because of
// permissions (EACCES or EPERM), in that order. A missing file is not listed
// (start-up reports it). The reason names the user and the mode and owner of
// the file, or of its directory when the file itself cannot even be looked at.
std::vector<UnreadableFile> UnreadableSettings(const std::string& program_dir);

// Why this process cannot make files in `dir`, "" when it can: the directory
// is missing or no directory, or the user may not write it (the text names
// the user, the directory's mode and its owner).
std::string UnwritableDirectory(const std::string& dir);

}  // namespace app
