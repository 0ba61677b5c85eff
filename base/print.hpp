#pragma once
// Plain prints on standard output (or standard error): unbuffered, one write(2) per call, no prefix.

#include <string_view>

#include "base/journal.hpp"

namespace base {

// Writes `text` exactly as given (no line break added) in one write(2), retrying short writes;
// on the journal's stream each of its lines goes behind `priority` (see base/journal.hpp).
// Safe from any thread: texts of concurrent calls never interleave.
void print(std::string_view text, Priority priority = Priority::kInfo);

// The same on standard error, for messages that carry no log prefix (the flag parser's).
void print_stderr(std::string_view text);

}  // namespace base
