// RSS 2.0 (elements without a namespace, under <rss><channel>) and RSS 1.0 (elements in the
// RSS 1.0 namespace, the items beside the channel under <rdf:RDF>).
#include "feed/rss.hpp"

#include <algorithm>
#include <charconv>

#include "base/quote.hpp"
#include "feed/formats.hpp"

namespace feed {
namespace {

constexpr std::string_view rss1_namespace = "http://purl.org/rss/1.0/";
constexpr std::string_view dublin_core = "http://purl.org/dc/elements/1.1/";

// The channel's time to live in minutes; 0 when absent or not a number. Bounded so that adding it
// to a time cannot overflow (ten million minutes are some nineteen years).
long long ttl_minutes(const XmlTree& doc, const Element& channel) {
  std::string text = text_of(doc, child(doc, &channel, "ttl", channel.ns));
  long long minutes = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  constexpr long long bound = 10'000'000;
  return std::clamp(minutes, -bound, bound);
}

// An item's fields share its namespace.
Item read_item(const XmlTree& doc, const Element& node) {
  std::string_view ns = node.ns;
  Item item;
  item.title = text_of(doc, child(doc, &node, "title", ns));
  item.description = text_of(doc, child(doc, &node, "description", ns));
  item.link = text_of(doc, child(doc, &node, "link", ns));
  item.published = text_of(doc, child(doc, &node, "pubDate", ns));
  if (item.published.empty()) item.published = text_of(doc, child(doc, &node, "date", dublin_core));
  item.id = text_of(doc, child(doc, &node, "guid", ns));
  if (item.id.empty()) item.id = item.link;
  return item;
}

}  // namespace

base::Result<Feed> read_rss(const XmlTree& doc, Format format, std::string_view body, Time now) {
  const Element& root = doc.root();
  const Element* channel = child(doc, &root, "channel", format == Format::rss1 ? rss1_namespace : root.ns);
  if (!channel) return base::fail("no channel found in " + base::quote(body));

  Feed feed;
  feed.format = format;
  std::string_view ns = channel->ns;
  feed.title = text_of(doc, child(doc, channel, "title", ns));
  feed.description = text_of(doc, child(doc, channel, "description", ns));
  feed.link = text_of(doc, child(doc, channel, "link", ns));

  // RSS 2.0 keeps its items in the channel, RSS 1.0 beside it; take both.
  bool any_items = false;
  for (const Element* parent : {&root, channel}) {
    for (std::size_t c : parent->children) {
      if (!is_element(doc.at(c), "item", ns)) continue;
      any_items = true;
      add_item(feed, read_item(doc, doc.at(c)));
    }
  }
  if (!any_items) return base::fail("no feeds found in " + base::quote(body));

  long long ttl = ttl_minutes(doc, *channel);
  feed.earliest_refresh = now + (ttl != 0 ? std::chrono::minutes(ttl) : default_refresh_interval);
  return feed;
}

}  // namespace feed
