#pragma once
// Listener: the commits feed watcher, started once by start-up on a thread of its own.
// It fetches the repository's commit feed, waits, refreshes it once, reports failures on
// standard output and returns.

#include <chrono>
#include <functional>
#include <string_view>

#include "feed/feed.hpp"

namespace mux {

// Where the watcher writes its reports, one call per write.
using Output = std::function<void(std::string_view)>;

// The watcher's time: what the feed reader is told is now, and how the wait is slept.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual feed::Time now() = 0;
  virtual void sleep_for(std::chrono::seconds wait) = 0;
};

// The system clock and a real sleep.
WatchClock& SystemWatchClock();

// Fetches `address`, sleeps `wait` (from the end of the fetch and its report), refreshes the feed
// once and returns, writing a report to `out` for each failure. Without a feed (the fetch failed)
// there is nothing to refresh, and it returns quietly after the wait.
void WatchFeed(std::string_view address, std::chrono::seconds wait, const Output& out, WatchClock& clock);

// WatchFeed of the plan9front commit log, with a 1000-second wait, onto standard output.
void Listener();

}  // namespace mux
