#pragma once
// The log: lines on standard error behind a local "YYYY/MM/DD HH:MM:SS " prefix.
//
// Executor: any thread. The line is handed to standard error's console queue (base/console.hpp),
// so no caller waits on the descriptor.

#include <string>
#include <string_view>

#include "base/journal.hpp"

namespace base {

// Writes one log line whole; adds the line break only when `text` has none. On the journal's
// stream the line goes behind its priority (base/journal.hpp says which lines are errors).
// Safe from any thread: lines never interleave, however long.
void log(std::string_view text, Priority priority = Priority::kInfo);

// The line that log(text) writes, stamped with the time now (without a priority).
std::string log_line(std::string_view text);

}  // namespace base
