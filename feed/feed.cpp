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

base::Result<Feed> fetch(std::string_view address, const Now& now) {
  auto body = http_get(address);
  if (!body) return std::unexpected(body.error());
  auto feed = parse(*body, now());
  if (feed) feed->address = address;
  return feed;
}

base::Result<> refresh(Feed& feed, const Now& now) {
  if (now() < feed.earliest_refresh) return base::fail("not ready to update: too soon to refresh");
  auto fresh = fetch(feed.address, now);
  if (!fresh) return std::unexpected(fresh.error());
  feed.title = std::move(fresh->title);
  feed.description = std::move(fresh->description);
  feed.earliest_refresh = fresh->earliest_refresh;
  for (Item& item : fresh->items) add_item(feed, std::move(item));
  return {};
}

}  // namespace feed
