#pragma once

// The start-up sequence of the programs.

#include <memory>

#include "batch/service.h"

namespace app {

// Runs the start-up steps in their fixed order on the main thread: the
// command line (help and error exits), then StartServices, then creates the
// batch service. A failed step that makes the run pointless ends the process.
std::unique_ptr<batch::Service> Init(int argc, char** argv);

// The start-up steps after the command line, in their fixed order: the
// settings file, the raw-SQL engine, the log file with its rotation, the ERP
// session broker, the console logger and the service configuration file. For
// programs with a command line of their own.
void StartServices();

}  // namespace app
