#include "x/mux/text.hpp"

#include "base/utf8.hpp"

namespace mux {

std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
  // Every other White_Space character starts with one of these lead bytes; a lead byte cannot
  // sit inside another character, so a byte match is a decoded match.
  if (b0 != 0xC2 && b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3) return 0;
  const base::Utf8Rune r = base::decode_utf8(text, pos);
  switch (r.value) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return r.valid ? r.width : 0;
    default: return 0;
  }
}

namespace {

// The length of the White_Space character that ends `text`, or 0. White space is at most three
// bytes and starts with a lead byte, so trying each width is exact.
std::size_t white_space_before_end(std::string_view text) {
  for (std::size_t w = 1; w <= 3 && w <= text.size(); ++w) {
    if (white_space_at(text, text.size() - w) == w) return w;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  std::size_t w;
  while (!text.empty() && (w = white_space_at(text, 0)) != 0) text.remove_prefix(w);
  while (!text.empty() && (w = white_space_before_end(text)) != 0) text.remove_suffix(w);
  return text;
}

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  for_each_word(text, [&](std::string_view word) {
    out.emplace_back(word);
    return true;
  });
  return out;
}

std::size_t rune_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += base::decode_utf8(text, i).width) ++count;
  return count;
}

}  // namespace mux
