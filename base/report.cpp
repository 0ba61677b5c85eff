#include "base/report.hpp"

namespace base {

std::string see_report(std::string_view what, std::string_view file) {
  std::string line(what);
  line.append(", see: ").append(file).append("\n");
  return line;
}

}  // namespace base
