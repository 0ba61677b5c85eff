#include "discord/shard.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "base/quote.hpp"

namespace discord {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `digits` holds decimal digits only.
base::Result<int> decimal(std::string_view digits) {
  int value = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc::result_out_of_range) {
    return base::fail(base::quote(digits) + " is too large");
  }
  return value;
}

}  // namespace

base::Result<Shard> parse_shard(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string_view id_text = text.substr(0, slash);
  std::string_view count_text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  if (!all_digits(id_text) || !all_digits(count_text)) {
    return base::fail("want ID/COUNT, two decimal numbers, got " + base::quote(text));
  }
  auto id = decimal(id_text);
  if (!id) return std::unexpected(id.error());
  auto count = decimal(count_text);
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return base::fail("the shard count is 0");
  if (*id >= *count) {
    return base::fail("the shard ID " + std::to_string(*id) + " is not below the shard count " +
                      std::to_string(*count));
  }
  return Shard{*id, *count};
}

}  // namespace discord
