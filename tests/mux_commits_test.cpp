// The commits watcher's console output, byte for byte, on a fake clock against a local server.
#include "x/mux/commits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base_fake_clock.hpp"
#include "feed/http_get.hpp"
#include "http_loop_fetcher.hpp"
#include "local_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::LocalHttpServer;

using FakeClock = base::testing::FakeClock;

// The watcher on a loop of its own, with the reader's fetcher; writes are gathered on the loop
// and read once it has returned.
struct Watch {
  std::vector<std::string> writes;
  // Sleeping moves it on at once and is recorded.
  FakeClock clock{feed::Time{} + std::chrono::hours(24 * 1000) + 9h};
  fixtures::LoopFetcher http{feed::fetch_settings()};
  void run(const std::string& address) { run(address, clock); }
  void run(const std::string& address, base::Clock& on) {
    http.run(mux::WatchFeed(
        http.fetcher(), address, 1000s, [this](std::string_view text) { writes.emplace_back(text); }, on));
  }
};

const std::string path = "/hg/plan9front/rss-log";

std::string rss(std::string_view ttl) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss "
         "version=\"2.0\"><channel><title>log</title>" +
         std::string(ttl) + "<item><guid>c1</guid></item></channel></rss>\n";
}

// What one served answer makes the watcher print, and how often it asks: the first fetch, then
// the refresh after the wait unless a time-to-live beyond the wait or a failed fetch stops it.
TEST(WatchFeed, EachServedAnswerGivesItsOutputAndItsFetches) {
  const struct {
    const char* name;
    std::string body;
    unsigned status;
    const char* content_type;
    std::vector<std::string> writes;
    int hits;
  } cases[] = {
      {"a feed without time-to-live prints nothing", rss(""), 200, "application/rss+xml", {}, 2},
      {"a time-to-live shorter than the wait lets the refresh go ahead",
       rss("<ttl>16</ttl>"),
       200,
       "application/rss+xml",
       {},
       2},
      {"a time-to-live longer than the wait refuses the refresh",
       rss("<ttl>20</ttl>"),
       200,
       "application/rss+xml",
       {"Error in updating RSS feed, see: x/mux/commits\n", "not ready to update: too soon to refresh\n\n"},
       1},
      {"an error page is reported with its body quoted (no feed, so nothing to refresh)",
       "<html><body>Bad Gateway</body></html>",
       502,
       "text/html",
       {"Error in reading RSS feed, see: x/mux/commits\n",
        "no feeds found in \"<html><body>Bad Gateway</body></html>\"\n\n"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpServer server;
    server.serve(path, c.body, c.status, c.content_type);
    Watch watch;
    watch.run(server.url(path));
    EXPECT_EQ(watch.writes, c.writes);
    EXPECT_EQ(watch.clock.sleeps(), std::vector<FakeClock::Duration>{1000s});
    EXPECT_EQ(server.hits(path), c.hits);
  }
}

TEST(WatchFeed, AnUnreachableServerIsReportedAndTheWaitStillHappens) {
  std::string address = "http://127.0.0.1:" + std::to_string(fixtures::closed_port()) + path;
  Watch watch;
  watch.run(address);
  EXPECT_EQ(watch.writes, (std::vector<std::string>{
                              "Error in reading RSS feed, see: x/mux/commits\n",
                              "Get \"" + address + "\": Couldn't connect to server\n\n",
                          }));
  EXPECT_EQ(watch.clock.sleeps(), std::vector<FakeClock::Duration>{1000s});
}

TEST(WatchFeed, AFailedRefreshIsReported) {
  LocalHttpServer server;
  server.serve(path, rss(""));
  Watch watch;
  // The server's answer changes during the wait.
  struct SwitchingClock final : base::Clock {
    FakeClock& inner;
    LocalHttpServer& server;
    SwitchingClock(FakeClock& c, LocalHttpServer& s) : inner(c), server(s) {}
    TimePoint now() override { return inner.now(); }
    WallTime wall_now() override { return inner.wall_now(); }
    boost::asio::awaitable<void> sleep_until(TimePoint deadline) override {
      co_await inner.sleep_until(deadline);
      server.serve(path, "<?xml version=\"1.0\" encoding=\"ebcdic-klingon\"?><rss/>");
    }
    boost::asio::awaitable<base::Result<>> sleep_until(TimePoint deadline, base::ClockTimer& timer) override {
      base::Result<> came = co_await inner.sleep_until(deadline, timer);
      co_return came;
    }
  } clock(watch.clock, server);
  watch.run(server.url(path), clock);
  ASSERT_EQ(watch.writes.size(), 2u);
  EXPECT_EQ(watch.writes[0], "Error in updating RSS feed, see: x/mux/commits\n");
  EXPECT_NE(watch.writes[1].find("CharsetReader: unexpected charset: ebcdic-klingon"), std::string::npos);
  EXPECT_TRUE(watch.writes[1].ends_with("ebcdic-klingon\n\n")) << watch.writes[1];
}

}  // namespace
