#pragma once
// Plain prints on standard output: unbuffered, one write(2) per call, no prefix.

#include <string_view>

namespace base {

// Writes `text` exactly as given (no line break added) in one write(2), retrying short writes.
void print(std::string_view text);

}  // namespace base
