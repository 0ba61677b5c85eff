#pragma once
// The log: lines on standard error behind a local "YYYY/MM/DD HH:MM:SS " prefix.
//
// Executor: any thread. The line is handed to standard error's console queue (base/console.hpp),
// so no caller waits on the descriptor.

#include <string>
#include <string_view>

namespace base {

// Writes one log line whole; adds the line break only when `text` has none.
// Safe from any thread: lines never interleave, however long.
void log(std::string_view text);

// The line that log(text) writes, stamped with the time now.
std::string log_line(std::string_view text);

}  // namespace base
