#pragma once
// Strict UTF-8 decoding, one code point at a time: overlong forms, surrogates, values beyond
// U+10FFFF and cut-off sequences are invalid, and each of their bytes stands alone.

#include <cstddef>
#include <string_view>

namespace base {

// One decoded code point, `width` bytes long. An invalid byte gives U+FFFD, width 1, valid false.
struct Utf8Rune {
  char32_t value;
  std::size_t width;
  bool valid;
};

// Decodes the code point that starts at `pos` (which must be less than text.size()).
Utf8Rune decode_utf8(std::string_view text, std::size_t pos);

}  // namespace base
