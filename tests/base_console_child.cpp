// Test helper for base_console_test: hands `count` texts of `size` bytes to standard output and
// as many log lines to standard error, waits for a byte on standard input when asked to (so the
// test chooses when its reader starts), then ends through base::exit_now with `status`.
//
//   base_console_child COUNT SIZE WAIT STATUS

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/exit.hpp"
#include "base/log.hpp"
#include "base/print.hpp"

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  const int count = std::atoi(argv[1]);
  const std::size_t size = static_cast<std::size_t>(std::atoi(argv[2]));
  for (int i = 0; i < count; ++i) {
    std::string text = "o" + std::to_string(i) + " ";
    text.resize(size - 1, 'x');
    base::print(base::LogLine::kBanner, text + "\n");
    text[0] = 'e';
    base::log(base::LogLine::kRunning, text);
  }
  if (std::atoi(argv[3]) != 0) {
    // Says on descriptor 3 that all is handed over, then waits for the go.
    (void)::write(3, "h", 1);
    char go;
    (void)::read(STDIN_FILENO, &go, 1);
  }
  base::exit_now(std::atoi(argv[4]));
}
