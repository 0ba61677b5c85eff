#include "base/json_quote.hpp"

#include <array>

#include "base/utf8.hpp"

namespace base {

namespace {

// Plain ASCII that goes out as it is: everything but controls, '"', '\\' and "<>&". A table, as
// every byte of every reply passes through here.
constexpr std::array<bool, 256> kPassesAsIs = [] {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x80; ++b) table[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return table;
}();

bool passes_as_is(unsigned char b) { return kPassesAsIs[b]; }

}  // namespace

std::string json_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain text are copied whole; replies are mostly that.
    std::size_t run = i;
    while (run < text.size() && passes_as_is(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Controls, and the characters HTML gives a meaning to.
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const Utf8Rune rune = decode_utf8(text, i);
    if (!rune.valid) {
      out += "\\ufffd";
    } else if (rune.value == 0x2028) {
      out += "\\u2028";
    } else if (rune.value == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(text.substr(i, rune.width));
    }
    i += rune.width;
  }
  out += '"';
  return out;
}

}  // namespace base
