#include "banner.hpp"

namespace tovrin {

std::string banner(std::string_view version) {
  std::string field(version);
  if (field.size() < 16) field.append(16 - field.size(), ' ');
  // Sixteen lines, each ending in a line feed: a lone blank, then the picture.
  return std::string(
             " \n"
             "              /\\   /\\\n"
             "             /  \\ /  \\\n"
             "             |  | |  |\n"
             "             |  |_|  |\n"
             "           /           \\\n"
             "\t    |  o   o  |\n"
             "\t    |    v    |\n"
             "\t    |  \\___/  |\n"
             "\t     \\_______/\n"
             "\t     /       \\\n"
             "\t    /         \\\n"
             "\t   |           |\n"
             "\t   |           |\n"
             "\t    \\         /\n"
             "\t    (__)---(__)   ") +
         field + "\\/\n";
}

}  // namespace tovrin
