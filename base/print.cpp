#include "base/print.hpp"

#include "base/console.hpp"

namespace base {

void print(std::string_view text) { console_out().write(text); }

void print_stderr(std::string_view text) { console_err().write(text); }

}  // namespace base
