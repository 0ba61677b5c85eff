#pragma once
// The first line of a failure report on the console: what failed and the file to look in.

#include <string>
#include <string_view>

namespace base {

// "`what`, see: `file`\n", e.g. "Error opening config, see: config\n". The caller prints it
// and the error's text after it, each in its own write.
std::string see_report(std::string_view what, std::string_view file);

}  // namespace base
