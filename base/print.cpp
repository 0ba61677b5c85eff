#include "base/print.hpp"

#include <unistd.h>

#include "base/fd_write.hpp"

namespace base {

void print(std::string_view text, Priority priority) {
  write_whole(STDOUT_FILENO, for_stream(STDOUT_FILENO, priority, text));
}

void print_stderr(std::string_view text) { write_whole(STDERR_FILENO, text); }

}  // namespace base
