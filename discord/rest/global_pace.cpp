#include "discord/rest/global_pace.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/quote.hpp"

namespace discord {

void GlobalPace::set_rate(unsigned rate) {
  rate_ = rate;
  while (sent_.size() > rate_) sent_.pop_front();  // the newest sends decide the next wait
}

void GlobalPace::forget_before(Clock::TimePoint now) {
  while (!sent_.empty() && sent_.front() + kWindow <= now) sent_.pop_front();
}

Clock::TimePoint GlobalPace::next(Clock::TimePoint now) {
  if (rate_ == 0) return now;
  forget_before(now);
  if (sent_.size() < rate_) return now;
  return sent_.front() + kWindow;  // the oldest send leaves the window
}

void GlobalPace::take(Clock::TimePoint now) {
  if (rate_ == 0) return;
  forget_before(now);
  if (sent_.size() >= rate_) sent_.pop_front();
  sent_.push_back(now);
}

void GlobalPace::answered(Clock::TimePoint sent, Clock::TimePoint now) {
  if (rate_ == 0) return;
  // Every time held is at most `now`, so it goes to the back and the times stay in order. Gone
  // already (older than the window): its answer still counts, as one more at the back.
  if (auto found = std::lower_bound(sent_.begin(), sent_.end(), sent); found != sent_.end() && *found == sent) {
    sent_.erase(found);
  }
  take(now);
}

base::Result<unsigned> parse_global_rate(const char* text) {
  std::string_view value = text == nullptr ? std::string_view() : std::string_view(text);
  if (value.empty()) return GlobalPace::kDefaultRate;
  bool digits = true;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) return base::fail("want a whole number of requests a second (0: no pacing), got " + base::quote(value));
  unsigned rate = 0;
  if (std::from_chars(value.data(), value.data() + value.size(), rate).ec == std::errc::result_out_of_range) {
    return base::fail(base::quote(value) + " is too large");
  }
  return rate;
}

}  // namespace discord
