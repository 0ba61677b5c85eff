#include "base/fd_write.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace base {

namespace {

// Standard input, output and error each get their own lock; other descriptors share one.
std::mutex& lock_for(int fd) {
  static std::mutex locks[4];
  return locks[(fd >= 0 && fd <= 2) ? fd : 3];
}

}  // namespace

void write_whole(int fd, std::string_view bytes) {
  std::lock_guard lock(lock_for(fd));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace base
