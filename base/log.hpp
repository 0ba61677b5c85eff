#pragma once
// The log: lines on standard error behind a local "YYYY/MM/DD HH:MM:SS " prefix.
//
// Executor: any thread. The line is handed to standard error's console queue (base/console.hpp),
// so no caller waits on the descriptor.

#include <string>
#include <string_view>

#include "base/log_lines.hpp"

namespace base {

// Writes one log line whole; adds the line break only when `text` has none. On the journal's
// stream the line goes behind its kind's priority (base/log_lines.hpp).
// Safe from any thread: lines never interleave, however long.
void log(LogLine line, std::string_view text);

// The line that log(text) writes, stamped with the time now (without a priority).
std::string log_line(std::string_view text);

}  // namespace base
