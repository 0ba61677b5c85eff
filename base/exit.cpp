#include "base/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/console.hpp"

namespace base {

void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  (void)console_drain(std::chrono::steady_clock::now() + kConsoleWait);
  ::_exit(status);
}

}  // namespace base
