// The transfer under the reader: its error texts and the bound on what it reads.
#include "feed/http_get.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base_fake_clock.hpp"
#include "feed/feed.hpp"
#include "http_loop_fetcher.hpp"
#include "local_http_server.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kFeed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Changelog</title>"
    "<description>commits</description><item><title>a</title><guid>a</guid></item></channel></rss>\n";

// The reader's GET, and its fetch, through a fetcher with the reader's settings and `max_body`.
struct Transfer {
  explicit Transfer(std::size_t max_body = feed::kMaxBody) : http(feed::fetch_settings(max_body)) {}
  base::Result<std::string> get(std::string address) { return http.run(feed::http_get(http.fetcher(), address)); }
  base::Result<feed::Feed> fetch(std::string address, base::Clock& clock = base::real_clock()) {
    return http.run(feed::fetch(http.fetcher(), std::move(address), clock));
  }
  fixtures::LoopFetcher http;
};

class FeedHttp : public testing::Test {
 protected:
  fixtures::LocalHttpServer server;
  base::testing::FakeClock clock{feed::Time{} + std::chrono::hours(24 * 1000) + 9h};
};

TEST(FeedHttpTransfer, AnUnreachableServerGivesTheTransferError) {
  std::string address = "http://127.0.0.1:" + std::to_string(fixtures::closed_port()) + "/hg/plan9front/rss-log";
  auto f = Transfer().fetch(address);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, "Get \"" + address + "\": Couldn't connect to server");
}

TEST(FeedHttpTransfer, OnlyWebAddressesAreFetched) {
  auto f = Transfer().fetch("file:///etc/hostname");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text.find("Get \"file:///etc/hostname\": "), 0u) << f.error().text;
}

TEST_F(FeedHttp, ABodyPastTheLimitFailsTheFetchUnparsed) {
  const std::string feed = kFeed;
  server.serve("/feed", feed);
  const std::string address = server.url("/feed");
  auto fits = Transfer(feed.size()).get(address);
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(*fits, feed);
  auto over = Transfer(feed.size() - 1).get(address);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text,
            "Get \"" + address + "\": response body too large (over " + std::to_string(feed.size() - 1) + " bytes)");
  // fetch() reads up to the default limit.
  server.serve("/big", std::string(feed::kMaxBody + 1, ' ') + feed);
  auto big = Transfer().fetch(server.url("/big"), clock);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "Get \"" + server.url("/big") + "\": response body too large (over 16777216 bytes)");
}

}  // namespace
