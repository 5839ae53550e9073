#pragma once

// Replacing a file so that a crash or a power cut leaves the old text or the
// new one, never a part: the pending file, the journal and the metrics file
// are all written this way.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Makes a created, renamed or removed entry of `dir` durable (an empty `dir`
// is the working directory); the errno of a failure, 0.
int SyncDir(const std::string& dir);

// The words a replacement's error texts name its steps by. The defaults are
// those of the outcome files; the metrics file keeps its own (batch/metrics).
struct ReplaceSteps {
  std::string_view create = "open";                // creating <path>.tmp
  std::string_view flush = "write";                // fsync of <path>.tmp
  std::string_view open_dir = "fsync directory";   // opening the directory to fsync it
  std::string_view flush_dir = "fsync directory";  // the directory's fsync
};

struct ReplaceOptions {
  mode_t mode = 0600;             // the new file's mode, whatever the umask
  bool remove_when_empty = true;  // an empty text removes the file
  ReplaceSteps steps;
};

// Replaces `path` (in directory `dir`, "" for the working directory) by
// `text`: writes <path>.tmp (whatever stood at that name removed first, the
// new file created exclusively, never followed or waited on), gives it
// options.mode, fsyncs and closes it, renames it over `path` and fsyncs the
// directory. With options.remove_when_empty an empty text removes the file
// instead (a missing file is no failure). A symbolic link stays: the file it
// leads to is replaced, in its own directory, and an empty text empties it
// rather than removing it, so the link keeps a target.
// On failure the old file stays and the temporary file is removed. Errors:
// "<what> <path>: <step>: <reason>", the step being "<create> <tmp>",
// "chmod <tmp>", "write <tmp>", "<flush> <tmp>", "close <tmp>", "rename",
// "<open_dir>", "<flush_dir>" or "remove" (words from options.steps), the
// reason ErrnoText's.
Error ReplaceFile(std::string_view what, const std::string& dir, const std::string& path,
                  std::string_view text, const ReplaceOptions& options = {});

}  // namespace base
