#include "base/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace base {

void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace base
