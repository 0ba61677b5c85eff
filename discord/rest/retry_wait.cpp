/*
 * Works out a request's next wait after a 429; a named wait leaves the doubling where it stood.
 */
#include "discord/rest/retry_wait.hpp"

#include <algorithm>

namespace discord {

RetryWait::Duration RetryWait::after_429(std::optional<Duration> body, std::optional<Duration> header) {
  const Duration named = std::max(body.value_or(Duration::zero()), header.value_or(Duration::zero()));
  if (named > Duration::zero()) return named;
  const Duration wait = unnamed_;
  // Successive unnamed waits run 100, 200, 400, 800, then 1000 ms.
  unnamed_ = std::min(2 * unnamed_, kLongest);
  return wait;
}

}  // namespace discord
