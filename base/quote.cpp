#include "base/quote.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.hpp"

namespace base {
namespace {

struct Range {
  char32_t first, last;
};

// Characters above U+00A0 that are not shown: spaces other than U+0020, format controls, line and
// paragraph separators, surrogates, private use, noncharacters and the larger unassigned areas.
// Sorted, not overlapping.
constexpr Range not_printable[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0378, 0x0379},   {0x0380, 0x0383},   {0x038B, 0x038B},
    {0x038D, 0x038D},   {0x03A2, 0x03A2},    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x206F},   {0x2FE0, 0x2FEF},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},  {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool in_table(char32_t c) {
  auto it = std::upper_bound(std::begin(not_printable), std::end(not_printable), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(not_printable) && c <= std::prev(it)->last;
}

void append_hex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

bool printable(char32_t c) {
  if (c < 0x20) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;
  if (c > 0x10FFFF) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  return !in_table(c);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const base::Utf8Rune rune = base::decode_utf8(text, 0);
    if (!rune.valid) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = rune.value;
    const std::size_t len = rune.width;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(c)) {
          out.append(text.substr(0, len));
        } else if (c < 0x80) {
          out += "\\x";
          append_hex(out, c, 2);
        } else if (c < 0x10000) {
          out += "\\u";
          append_hex(out, c, 4);
        } else {
          out += "\\U";
          append_hex(out, c, 8);
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace base
