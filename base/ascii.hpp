#pragma once
// Comparison of protocol words (header names, charset names) that ignores the case of ASCII
// letters only, whatever the locale.

#include <string_view>

namespace base {

// Whether `a` and `b` are the same once A-Z are read as a-z. Other bytes must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace base
