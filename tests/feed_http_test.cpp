// The reader against a local HTTP server: fetching, refreshing and what a server may send back.
#include <gtest/gtest.h>

#include "base_fake_clock.hpp"
#include "feed/feed.hpp"
#include "feed/http_get.hpp"
#include "http_loop_fetcher.hpp"
#include "local_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using fixtures::LocalHttpServer;

std::string rss(std::string_view channel_extra, std::initializer_list<std::string_view> guids,
                std::string_view title = "Changelog") {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>" +
                     std::string(title) + "</title><description>commits</description>" + std::string(channel_extra);
  for (auto guid : guids)
    body += "<item><title>" + std::string(guid) + "</title><guid>" + std::string(guid) + "</guid></item>";
  return body + "</channel></rss>\n";
}

std::vector<std::string> ids(const feed::Feed& f) {
  std::vector<std::string> out;
  for (const auto& item : f.items) out.push_back(item.id);
  return out;
}

class FeedHttp : public testing::Test {
 protected:
  // The reader's fetch and refresh, run on the fetcher's loop.
  base::Result<feed::Feed> fetch(std::string address, base::Clock& clock) {
    return http.run(feed::fetch(http.fetcher(), std::move(address), clock));
  }
  base::Result<> refresh(feed::Feed& f, base::Clock& clock) {
    return http.run(feed::refresh(http.fetcher(), f, clock));
  }

  LocalHttpServer server;
  fixtures::LoopFetcher http{feed::fetch_settings()};
  base::testing::FakeClock clock{feed::Time{} + std::chrono::hours(24 * 1000) + 9h};
};

TEST_F(FeedHttp, FetchReadsTheFeedAndRemembersItsAddress) {
  server.serve("/hg/plan9front/rss-log", rss("", {"c3", "c2", "c1"}));
  auto f = fetch(server.url("/hg/plan9front/rss-log"), clock);
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(f->address, server.url("/hg/plan9front/rss-log"));
  EXPECT_EQ(ids(*f), (std::vector<std::string>{"c3", "c2", "c1"}));
  EXPECT_EQ(f->earliest_refresh, clock.now() + 10min);
}

TEST_F(FeedHttp, RedirectsAreFollowed) {
  server.serve("/new", rss("", {"a"}));
  server.redirect("/old", "/new");
  auto f = fetch(server.url("/old"), clock);
  ASSERT_TRUE(f) << f.error().text;
  EXPECT_EQ(ids(*f), std::vector<std::string>{"a"});
  EXPECT_EQ(f->address, server.url("/old"));
}

TEST_F(FeedHttp, ServedDocumentsOfEveryKind) {
  struct Case {
    std::string path, body;
    unsigned status;
    std::string title_or_error;  // an error when the fetch must fail
    bool fails;
  } cases[] = {
      {"/rss1",
       R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/">)"
       R"(<channel><title>one</title></channel><item><link>http://x/1</link></item></rdf:RDF>)",
       200, "one", false},
      {"/atom", R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>atom</title><entry><id>e</id></entry></feed>)", 200,
       "atom", false},
      {"/latin1",
       "<?xml version=\"1.0\" "
       "encoding=\"ISO_8859-1:1987\"?><rss><channel><title>caf\xe9</title><item><guid>g</guid></"
       "item></channel></rss>",
       200, "caf\xc3\xa9", false},
      {"/cp1252",
       "<?xml version=\"1.0\" "
       "encoding=\"windows-1252\"?><rss><channel><title>\x80</title><item><guid>g</guid></item></"
       "channel></rss>",
       200, "\xe2\x82\xac", false},
      {"/koi8",
       "<?xml version=\"1.0\" "
       "encoding=\"KOI8-R\"?><rss><channel><title>\xf0\xd2\xc9\xd7\xc5\xd4</title><item><guid>g</"
       "guid></item></channel></rss>",
       200, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", false},
      {"/unknown",
       "<?xml version=\"1.0\" "
       "encoding=\"x-mystery\"?><rss><channel><title>t</title><item><guid>g</guid></item></"
       "channel></rss>",
       200, "CharsetReader: unexpected charset: x-mystery", true},
      {"/entity",
       "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e SYSTEM "
       "\"file:///etc/hostname\">]><rss><channel><title>&e;</title><item><guid>g</guid></item></"
       "channel></rss>",
       200, "XML syntax error on line 1: Entity 'e' not defined", true},
      // An error page is parsed like any body: the status is not looked at.
      {"/broken", "<html><body><h1>Internal Server Error</h1><hr></body></html>", 500,
       "XML syntax error on line 1: ", true},
      {"/empty-page", "<html><body><h1>Internal Server Error</h1></body></html>\n", 500,
       "no feeds found in \"<html><body><h1>Internal Server Error</h1></body></html>\\n\"", true},
      {"/good-500", rss("", {"g"}, "still a feed"), 500, "still a feed", false},
  };
  for (const auto& c : cases) {
    server.serve(c.path, c.body, c.status, c.status == 500 ? "text/html" : "application/xml");
    auto f = fetch(server.url(c.path), clock);
    if (c.fails) {
      ASSERT_FALSE(f) << c.path;
      EXPECT_NE(f.error().text.find(c.title_or_error), std::string::npos) << c.path << ": " << f.error().text;
    } else {
      ASSERT_TRUE(f) << c.path << ": " << f.error().text;
      EXPECT_EQ(f->title, c.title_or_error) << c.path;
    }
  }
}

// A refresh 1000 s after the fetch: refused without asking the server while the time-to-live
// lasts, leaving the feed as it was; past it, fetched, with the next refresh counted from now.
TEST_F(FeedHttp, RefreshWaitsForTheTimeToLive) {
  const struct {
    std::string path, ttl;
    bool goes_ahead;
    int hits;
  } cases[] = {
      {"/ttl20", "<ttl>20</ttl>", false, 1},
      {"/ttl16", "<ttl>16</ttl>", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.serve(c.path, rss(c.ttl, {"a"}));
    auto f = fetch(server.url(c.path), clock);
    ASSERT_TRUE(f) << f.error().text;
    clock.advance(1000s);
    feed::Feed before = *f;
    auto refreshed = refresh(*f, clock);
    EXPECT_EQ(server.hits(c.path), c.hits);
    if (c.goes_ahead) {
      EXPECT_TRUE(refreshed) << refreshed.error().text;
      EXPECT_EQ(f->earliest_refresh, clock.now() + 16min);
    } else {
      ASSERT_FALSE(refreshed);
      EXPECT_EQ(refreshed.error().text, "not ready to update: too soon to refresh");
      EXPECT_EQ(ids(*f), ids(before));
      EXPECT_EQ(f->earliest_refresh, before.earliest_refresh);
    }
  }
}

TEST_F(FeedHttp, RefreshAppendsOnlyNewItemsAndTakesOverTheChannel) {
  server.serve("/log", rss("", {"c2", "c1"}, "old title"));
  auto f = fetch(server.url("/log"), clock);
  ASSERT_TRUE(f) << f.error().text;
  f->items[0].title = "kept as it was";

  // The newest commit comes first in the document; an old one has dropped off the end.
  std::string next = rss("<ttl>30</ttl>", {"c4", "c3", "c2"}, "new title");
  next.replace(next.find("<description>commits"), 20, "<description>changed");
  server.serve("/log", next);
  clock.advance(10min);  // exactly when a refresh is first allowed
  auto refreshed = refresh(*f, clock);
  ASSERT_TRUE(refreshed) << refreshed.error().text;
  EXPECT_EQ(ids(*f), (std::vector<std::string>{"c2", "c1", "c4", "c3"}));
  EXPECT_EQ(f->items[0].title, "kept as it was");
  EXPECT_EQ(f->title, "new title");
  EXPECT_EQ(f->description, "changed");
  EXPECT_EQ(f->ids.size(), 4u);
  EXPECT_EQ(f->earliest_refresh, clock.now() + 30min);
  EXPECT_EQ(f->address, server.url("/log"));
}

TEST_F(FeedHttp, AFailedRefreshLeavesTheFeedAsItWas) {
  server.serve("/log", rss("", {"a"}));
  auto f = fetch(server.url("/log"), clock);
  ASSERT_TRUE(f) << f.error().text;
  server.serve("/log", "<html><p>gone</html>", 500, "text/html");
  clock.advance(11min);
  auto refreshed = refresh(*f, clock);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().text.starts_with("XML syntax error on line 1: ")) << refreshed.error().text;
  EXPECT_EQ(f->title, "Changelog");
  EXPECT_EQ(ids(*f), std::vector<std::string>{"a"});
  EXPECT_EQ(f->earliest_refresh, clock.now() - 1min);
}

}  // namespace
