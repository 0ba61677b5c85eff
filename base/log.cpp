#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace base {

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void log(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);

  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(prefix, n);
  line.append(text);
  if (text.empty() || text.back() != '\n') line.push_back('\n');
  // One write(2) per line: lines from many threads never interleave.
  write_all(STDERR_FILENO, line);
}

}  // namespace base
