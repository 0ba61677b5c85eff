#pragma once
// Whole blocking writes to a file descriptor.
//
// Executor: the descriptor's one writer (a console queue's writer thread, base/console.hpp): the
// call waits for as long as the descriptor does, and nothing keeps two callers apart.

#include <string_view>

namespace base {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions. Other write errors
// drop the rest silently.
void write_whole(int fd, std::string_view bytes);

}  // namespace base
