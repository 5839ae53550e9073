#pragma once

namespace app {

// Ends the process: flushes standard output and standard error (C and C++
// streams), then leaves with _Exit so that no static destructor runs while
// background threads may still use loggers, pools or curl.
[[noreturn]] void ExitProcess(int status);

}  // namespace app
