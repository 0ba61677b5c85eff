#pragma once
// Plain prints on standard output (or standard error): no prefix, no buffering of our own.
//
// Executor: any thread. The text is handed to its descriptor's console queue (base/console.hpp),
// whose writer writes it at once: no caller waits on the descriptor.

#include <string_view>

#include "base/log_lines.hpp"

namespace base {

// Writes `text` exactly as given (no line break added), whole; on the journal's stream each of
// its lines goes behind its kind's priority (base/log_lines.hpp).
// Safe from any thread: texts of concurrent calls never interleave.
void print(LogLine line, std::string_view text);

// The same on standard error, for messages that carry no log prefix (the flag parser's); they
// share the log's queue, so the two keep their order.
void print_stderr(std::string_view text);

}  // namespace base
