#pragma once
// JSON strings as the program writes them, in the configuration file and in request bodies:
// HTML-sensitive characters and the line and paragraph separators escaped, and every byte that
// is not valid UTF-8 written as \ufffd, so the text is always valid JSON.

#include <string>
#include <string_view>

namespace base {

// `text` as a JSON string, quotes included.
std::string json_quote(std::string_view text);

}  // namespace base
