#include "discord/log.hpp"

#include <string>

#include "base/log.hpp"

namespace discord::detail {

void log_error(std::string_view file, int line, std::string_view function, std::string_view message) {
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string text = "[DC0] ";
  text.append(file);
  text.push_back(':');
  text.append(std::to_string(line));
  text.push_back(':');
  text.append(function);
  text.append("() ");
  text.append(message);
  base::log(base::LogLine::kClient, text);
}

}  // namespace discord::detail
