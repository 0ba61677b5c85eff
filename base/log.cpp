#include "base/log.hpp"

#include <unistd.h>

#include <ctime>

#include "base/console.hpp"

namespace base {

std::string log_line(std::string_view text) {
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
  return line;
}

// The whole line in one piece: lines from many threads never interleave.
void log(LogLine line, std::string_view text) {
  console_err().write(for_stream(STDERR_FILENO, priority_of(line), log_line(text)));
}

}  // namespace base
