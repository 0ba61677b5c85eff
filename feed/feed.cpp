#include "feed/feed.hpp"

#include "feed/atom.hpp"
#include "feed/charset.hpp"
#include "feed/formats.hpp"
#include "feed/http_get.hpp"
#include "feed/rss.hpp"
#include "feed/xml_tree.hpp"

namespace feed {

base::Result<Feed> parse(std::string_view body, Time now) {
  auto utf8 = to_utf8(body);
  if (!utf8) return std::unexpected(utf8.error());
  // Searched in the decoded text, which for all but UTF-16 and UTF-32 bodies holds the same
  // ASCII bytes as the raw one.
  Format format = detect_format(*utf8);
  auto doc = read_xml(*utf8);
  if (!doc) return std::unexpected(doc.error());
  if (format == Format::atom) return read_atom(*doc, body, now);
  return read_rss(*doc, format, body, now);
}

boost::asio::awaitable<base::Result<Feed>> fetch(http::Fetcher& http, std::string address, base::Clock& clock) {
  auto body = co_await http_get(http, address);
  if (!body) co_return std::unexpected(body.error());
  auto feed = parse(*body, clock.now());
  if (feed) feed->address = std::move(address);
  co_return feed;
}

boost::asio::awaitable<base::Result<>> refresh(http::Fetcher& http, Feed& feed, base::Clock& clock) {
  if (clock.now() < feed.earliest_refresh) co_return base::fail("not ready to update: too soon to refresh");
  auto fresh = co_await fetch(http, feed.address, clock);
  if (!fresh) co_return std::unexpected(fresh.error());
  feed.title = std::move(fresh->title);
  feed.description = std::move(fresh->description);
  feed.earliest_refresh = fresh->earliest_refresh;
  for (Item& item : fresh->items) add_item(feed, std::move(item));
  co_return base::Result<>{};
}

}  // namespace feed
