#include "feed/formats.hpp"

#include <utility>

namespace feed {

Format detect_format(std::string_view body) {
  if (body.find("<rss") != std::string_view::npos) return Format::rss2;
  if (body.find("xmlns=\"http://purl.org/rss/1.0/\"") != std::string_view::npos) return Format::rss1;
  return Format::atom;
}

void add_item(Feed& feed, Item item) {
  if (item.id.empty() || !feed.ids.insert(item.id).second) return;
  feed.items.push_back(std::move(item));
}

}  // namespace feed
