#pragma once
// UTF-8 text helpers for the router: Unicode White_Space trimming and splitting, rune counting.
// Bytes that are not valid UTF-8 count as one rune each and are never white space.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mux {

// The length in bytes of the White_Space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos);

// `text` without leading and trailing White_Space. A view into `text`.
std::string_view trim_space(std::string_view text);

// Calls `word(view)` for each run of non-white-space bytes, in order; stops early when it returns
// false. The views point into `text`.
template <class F>
void for_each_word(std::string_view text, F word) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t w;
    while (i < n && (w = white_space_at(text, i)) != 0) i += w;
    if (i == n) return;
    const std::size_t start = i;
    while (i < n && white_space_at(text, i) == 0) ++i;
    if (!word(text.substr(start, i - start))) return;
  }
}

// The words of `text` as copies.
std::vector<std::string> fields(std::string_view text);

// The number of runes in `text`, an invalid byte counting as one.
std::size_t rune_count(std::string_view text);

}  // namespace mux
