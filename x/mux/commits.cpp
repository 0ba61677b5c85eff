#include "x/mux/commits.hpp"

#include <optional>
#include <string>
#include <thread>

#include "base/print.hpp"
#include "base/report.hpp"

namespace mux {
namespace {

constexpr std::string_view commitsAddress = "http://code.9front.org/hg/plan9front/rss-log";
constexpr std::chrono::seconds refreshWait{1000};

class SystemClock final : public WatchClock {
 public:
  feed::Time now() override { return feed::Clock::now(); }
  void sleep_for(std::chrono::seconds wait) override { std::this_thread::sleep_for(wait); }
};

// The report line and the error text are two writes: another task may print between them.
void report(const Output& out, std::string_view what, const base::Error& error) {
  out(base::see_report(what, "x/mux/commits"));
  out(error.text + "\n\n");
}

}  // namespace

WatchClock& SystemWatchClock() {
  static SystemClock clock;
  return clock;
}

void WatchFeed(std::string_view address, std::chrono::seconds wait, const Output& out, WatchClock& clock) {
  const feed::Now now = [&clock] { return clock.now(); };
  std::optional<feed::Feed> commits;
  if (auto fetched = feed::fetch(address, now))
    commits = std::move(*fetched);
  else
    report(out, "Error in reading RSS feed", fetched.error());

  clock.sleep_for(wait);

  if (!commits) return;
  if (auto refreshed = feed::refresh(*commits, now); !refreshed)
    report(out, "Error in updating RSS feed", refreshed.error());
}

void Listener() {
  WatchFeed(
      commitsAddress, refreshWait, [](std::string_view text) { base::print(text, base::Priority::kError); },
      SystemWatchClock());
}

}  // namespace mux
