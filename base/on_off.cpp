#include "base/on_off.hpp"

#include <string_view>

#include "base/quote.hpp"

namespace base {

Result<bool> parse_on_off(const char* text) {
  const std::string_view value = text == nullptr ? std::string_view() : std::string_view(text);
  if (value.empty() || value == "on") return true;
  if (value == "off") return false;
  return fail("want on or off, got " + quote(value));
}

}  // namespace base
