#include "base/print.hpp"

#include <unistd.h>

#include "base/console.hpp"

namespace base {

void print(LogLine line, std::string_view text) {
  console_out().write(for_stream(STDOUT_FILENO, priority_of(line), text));
}

void print_stderr(std::string_view text) { console_err().write(text); }

}  // namespace base
