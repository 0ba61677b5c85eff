// The transfer under the reader: its error texts and the bound on what it reads.
#include "feed/http_get.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_clock.hpp"
#include "feed/feed.hpp"
#include "local_http_server.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kFeed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Changelog</title>"
    "<description>commits</description><item><title>a</title><guid>a</guid></item></channel></rss>\n";

class FeedHttp : public testing::Test {
 protected:
  fixtures::LocalHttpServer server;
  fixtures::FakeClock clock{feed::Time{} + std::chrono::hours(24 * 1000) + 9h};
};

TEST(FeedHttpTransfer, AnUnreachableServerGivesTheTransferError) {
  std::string address = "http://127.0.0.1:" + std::to_string(fixtures::closed_port()) + "/hg/plan9front/rss-log";
  auto f = feed::fetch(address);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, "Get \"" + address + "\": Couldn't connect to server");
}

TEST(FeedHttpTransfer, OnlyWebAddressesAreFetched) {
  auto f = feed::fetch("file:///etc/hostname");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text.find("Get \"file:///etc/hostname\": "), 0u) << f.error().text;
}

TEST_F(FeedHttp, ABodyPastTheLimitFailsTheFetchUnparsed) {
  const std::string feed = kFeed;
  server.serve("/feed", feed);
  const std::string address = server.url("/feed");
  auto fits = feed::http_get(address, feed.size());
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(*fits, feed);
  auto over = feed::http_get(address, feed.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text,
            "Get \"" + address + "\": response body too large (over " + std::to_string(feed.size() - 1) + " bytes)");
  // fetch() reads up to the default limit.
  server.serve("/big", std::string(feed::kMaxBody + 1, ' ') + feed);
  auto big = feed::fetch(server.url("/big"), clock.now_function());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "Get \"" + server.url("/big") + "\": response body too large (over 16777216 bytes)");
}

}  // namespace
