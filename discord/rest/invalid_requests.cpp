#include "discord/rest/invalid_requests.hpp"

namespace discord {

void InvalidRequests::forget_before(Clock::TimePoint now) {
  while (!answers_.empty() && answers_.front() + kSpan <= now) answers_.pop_front();
  if (answers_.size() < kWarnAt) warned_ = false;
}

bool InvalidRequests::count(Clock::TimePoint now) {
  forget_before(now);
  answers_.push_back(now);
  if (warned_ || answers_.size() < kWarnAt) return false;
  warned_ = true;
  return true;
}

std::size_t InvalidRequests::within(Clock::TimePoint now) {
  forget_before(now);
  return answers_.size();
}

Clock::TimePoint InvalidRequests::hold_until(Clock::TimePoint now) {
  forget_before(now);
  if (answers_.size() < kHoldAt) return now;
  // Below kHoldAt once all but kHoldAt - 1 of them have left the span.
  return answers_[answers_.size() - kHoldAt] + kSpan;
}

}  // namespace discord
