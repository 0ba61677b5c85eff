#pragma once
// Character sets: every document is turned into UTF-8 before the XML decoder sees it, following
// the encoding named in its XML declaration.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace feed {

// The encoding named by the XML declaration at the start of `body` ("" when there is none).
std::string declared_encoding(std::string_view body);

// `body` in UTF-8, its declaration naming UTF-8. UTF-8 (or no declaration) passes unchanged;
// the names of ISO-8859-1 are converted byte for byte; any other name goes through iconv, where
// sequences that are invalid in the named encoding become U+FFFD. An unknown name fails with
// "CharsetReader: unexpected charset: NAME" in the text.
base::Result<std::string> to_utf8(std::string_view body);

}  // namespace feed
