#pragma once
// The log: lines on standard error behind a local "YYYY/MM/DD HH:MM:SS " prefix.

#include <string_view>

namespace base {

// Writes one log line whole; adds the line break only when `text` has none.
// Safe from any thread: lines never interleave, however long.
void log(std::string_view text);
}  // namespace base
