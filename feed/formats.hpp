#pragma once
// The three document formats: each turns a decoded document into a feed.

#include <string_view>

#include "feed/feed.hpp"
#include "feed/xml_tree.hpp"

namespace feed {

// The format a document is read as, chosen by searching its text.
Format detect_format(std::string_view body);

// RSS 2.0 or RSS 1.0. `body` is the response as received, quoted in the error texts.
base::Result<Feed> read_rss(const XmlTree& doc, Format format, std::string_view body, Time now);

base::Result<Feed> read_atom(const XmlTree& doc, std::string_view body, Time now);

// Appends `item` unless it has no identifier or the feed already knows it.
void add_item(Feed& feed, Item item);

}  // namespace feed
