#include "base/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/console.hpp"

// Linked in by an instrumented build only (TOVRIN_PGO=generate), null in every other.
extern "C" void __gcov_dump() __attribute__((weak));

namespace base {

void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  (void)console_drain(std::chrono::steady_clock::now() + kConsoleWait);
  // An instrumented build writes its profile at exit, which _exit skips.
  if (__gcov_dump) __gcov_dump();
  ::_exit(status);
}

}  // namespace base
