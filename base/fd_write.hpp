#pragma once
// Whole blocking writes to a file descriptor.
//
// Executor: the caller's thread, which the call blocks for as long as the descriptor does (a
// console queue's writer thread, base/console.hpp; the configuration's write); nothing keeps two
// callers of one descriptor apart.

#include <string_view>

namespace base {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions. Gives 0 when all was
// written, else the errno of the write that failed; the rest is then not written.
int write_whole(int fd, std::string_view bytes);

}  // namespace base
