// The batch program: the fixed start-up, then one pass of the batch, then exit.

#include <exception>
#include <string>

#include "app/startup.h"
#include "base/process.h"
#include "config/settings.h"
#include "logging/std_logger.h"

int main(int argc, char** argv) {
  try {
    config::SetArgs(argc, argv);
    app::Init(argc, argv);
  } catch (const std::exception& e) {
    logging::stdlog::Fatal(std::string("easync: ") + e.what());
  }
  base::ExitProcess(0);
}
