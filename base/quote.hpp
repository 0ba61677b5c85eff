#pragma once
// Quoting of raw bytes for messages: a double-quoted string with escapes, so that a text of any
// content prints on one line and every byte of it can be told from the text.

#include <string>
#include <string_view>

namespace base {

// `text` in double quotes: \" and \\; \a \b \f \n \r \t \v; other ASCII controls and invalid
// UTF-8 bytes as \xNN; non-printable characters as \uNNNN or \UNNNNNNNN; the rest as is.
std::string quote(std::string_view text);

// Whether a character is shown as is: letters, marks, numbers, punctuation, symbols and the
// ASCII space. An approximation of the Unicode tables that errs on the side of escaping.
bool printable(char32_t c);

}  // namespace base
