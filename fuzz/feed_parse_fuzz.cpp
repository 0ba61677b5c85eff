// libFuzzer target: any body through the feed parser. The format is chosen from the body itself,
// so the seeds in fuzz/seeds-feed cover RSS 2.0, RSS 1.0 and Atom and the declared encodings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "feed/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = feed::parse(body, feed::Time{});
  if (parsed) {
    // Every kept item has an identifier, and no identifier twice.
    if (parsed->ids.size() != parsed->items.size()) __builtin_trap();
    for (const auto& item : parsed->items)
      if (item.id.empty() || !parsed->ids.contains(item.id)) __builtin_trap();
  } else if (parsed.error().text.empty()) {
    __builtin_trap();
  }
  return 0;
}
