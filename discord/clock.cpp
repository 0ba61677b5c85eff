#include "discord/clock.hpp"

#include <algorithm>

namespace discord {

Clock::TimePoint::duration wait_of_seconds(double seconds) {
  constexpr double kOneDay = 86400;
  if (!(seconds > 0)) return {};  // NaN too
  return std::chrono::duration_cast<Clock::TimePoint::duration>(
      std::chrono::duration<double>(std::min(seconds, kOneDay)));
}

}  // namespace discord
