#include "base/utf8.hpp"

namespace base {

Utf8Rune decode_utf8(std::string_view text, std::size_t pos) {
  const Utf8Rune invalid{U'\uFFFD', 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  // Lead byte: sequence length, and the allowed range of the second byte (which rules out
  // overlong forms, surrogates and code points above U+10FFFF).
  std::size_t width;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  if (text.size() - pos < width) return invalid;
  for (std::size_t k = 1; k < width; ++k) {
    const unsigned char b = byte(pos + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return invalid;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, width, true};
}

}  // namespace base
