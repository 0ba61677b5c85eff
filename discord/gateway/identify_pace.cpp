#include "discord/gateway/identify_pace.hpp"

#include <algorithm>

namespace discord {

std::chrono::milliseconds new_session_wait(std::uint32_t random) {
  const auto span = static_cast<std::uint32_t>((kLongestNewSessionWait - kShortestNewSessionWait).count());
  return kShortestNewSessionWait + std::chrono::milliseconds(random % (span + 1));
}

std::optional<std::chrono::milliseconds> identify_limit_wait(const SessionStartLimit& limit) {
  if (limit.remaining > 0) return std::nullopt;
  return std::max(std::chrono::milliseconds(limit.reset_after), std::chrono::milliseconds(std::chrono::seconds(1)));
}

std::chrono::seconds whole_seconds(std::chrono::milliseconds span) {
  return std::chrono::ceil<std::chrono::seconds>(span);
}

Clock::TimePoint IdentifyPace::next(Clock::TimePoint now, const Shard& shard, int max_concurrency) {
  if (last_) return std::max(now, *last_ + kIdentifyInterval);
  if (!first_try_) first_try_ = now;
  const int slot = shard.id / std::max(1, max_concurrency);
  return std::max(now, *first_try_ + slot * kIdentifyInterval);
}

}  // namespace discord
