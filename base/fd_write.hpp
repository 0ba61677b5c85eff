#pragma once
// Whole writes to a file descriptor that concurrent writers never split or interleave.

#include <string_view>

namespace base {

// Writes all of `bytes` to `fd`, retrying short writes and interruptions, while holding that
// descriptor's own lock (one per descriptor, held only for this call): a pipe's atomic write
// size does not bound the texts. Other write errors drop the rest silently.
void write_whole(int fd, std::string_view bytes);

}  // namespace base
