#include "app/process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace app {

void ExitProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace app
