#include "discord/gateway/heartbeat.hpp"

#include <algorithm>
#include <cstdint>

namespace discord {

namespace {

constexpr std::chrono::seconds kMaxReconnectDelay{600};

// Writes the `digits` low decimal digits of `value` as a fraction in front of `out`, without
// trailing zeros and without the point when all are zero; gives back value / 10^digits.
std::uint64_t prepend_fraction(std::string& out, std::uint64_t value, int digits) {
  std::string fraction;
  bool significant = false;
  for (int i = 0; i < digits; ++i) {
    int digit = static_cast<int>(value % 10);
    significant = significant || digit != 0;
    if (significant) fraction.insert(fraction.begin(), static_cast<char>('0' + digit));
    value /= 10;
  }
  if (significant) out.insert(0, "." + fraction);
  return value;
}

void prepend_integer(std::string& out, std::uint64_t value) { out.insert(0, std::to_string(value)); }

}  // namespace

bool ack_overdue(std::chrono::nanoseconds since_last_ack, std::chrono::milliseconds period) {
  // A period whose multiple no nanosecond count can hold is never overdue.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max() /
                                                                                  kMissedAcksBeforeReconnect);
  if (period > kLongest) return false;
  return since_last_ack > std::chrono::nanoseconds(period) * kMissedAcksBeforeReconnect;
}

std::string duration_text(std::chrono::nanoseconds duration) {
  std::int64_t count = duration.count();
  bool negative = count < 0;
  std::uint64_t value = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (value == 0) return "0s";
  std::string out;
  if (value < 1'000'000'000) {
    int digits = 0;
    if (value < 1'000) {
      out = "ns";
    } else if (value < 1'000'000) {
      out = "\xC2\xB5s";  // µs
      digits = 3;
    } else {
      out = "ms";
      digits = 6;
    }
    value = prepend_fraction(out, value, digits);
    prepend_integer(out, value);
  } else {
    out = "s";
    value = prepend_fraction(out, value, 9);
    prepend_integer(out, value % 60);
    value /= 60;
    if (value > 0) {
      out.insert(0, "m");
      prepend_integer(out, value % 60);
      value /= 60;
      if (value > 0) {
        out.insert(0, "h");
        prepend_integer(out, value);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

std::chrono::seconds reconnect_delay(int failures) {
  if (failures <= 1) return std::chrono::seconds(1);
  if (failures > 10) return kMaxReconnectDelay;  // 2^10 s is past the cap already
  return std::min(std::chrono::seconds(std::int64_t{1} << (failures - 1)), kMaxReconnectDelay);
}

}  // namespace discord
