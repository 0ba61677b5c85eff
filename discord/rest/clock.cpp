#include "discord/rest/clock.hpp"

#include <thread>

namespace discord {

namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  void sleep_until(TimePoint deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

Clock& real_clock() {
  // Never destroyed: detached threads may still sleep on it while the process exits.
  static RealClock* clock = new RealClock;
  return *clock;
}

}  // namespace discord
