#include "x/mux/commits.hpp"

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/print.hpp"
#include "base/report.hpp"
#include "feed/http_get.hpp"

namespace mux {
namespace {

constexpr std::string_view commitsAddress = "http://code.9front.org/hg/plan9front/rss-log";
constexpr std::chrono::seconds refreshWait{1000};

// The report line and the error text are two writes: another task may print between them.
void report(const Output& out, std::string_view what, const base::Error& error) {
  out(base::see_report(what, "x/mux/commits"));
  out(error.text + "\n\n");
}

}  // namespace

boost::asio::awaitable<void> WatchFeed(http::Fetcher& http, std::string address, std::chrono::seconds wait, Output out,
                                       base::Clock& clock) {
  std::optional<feed::Feed> commits;
  base::Result<feed::Feed> fetched = co_await feed::fetch(http, address, clock);
  if (fetched)
    commits = std::move(*fetched);
  else
    report(out, "Error in reading RSS feed", fetched.error());

  co_await clock.sleep_for(wait);

  if (!commits) co_return;
  const base::Result<> refreshed = co_await feed::refresh(http, *commits, clock);
  if (!refreshed) report(out, "Error in updating RSS feed", refreshed.error());
}

boost::asio::awaitable<void> Listener(http::HttpClientShared shared, base::Clock& clock) {
  http::Fetcher fetcher(co_await boost::asio::this_coro::executor, std::move(shared), feed::fetch_settings());
  const Output out = [](std::string_view text) { base::print(base::LogLine::kReport, text); };
  co_await WatchFeed(fetcher, std::string(commitsAddress), refreshWait, out, clock);
}

}  // namespace mux
