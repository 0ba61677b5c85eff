#pragma once
// What the three document formats share: which one a document is, and how an item joins a feed.

#include <string_view>

#include "feed/feed.hpp"

namespace feed {

// The format a document is read as, chosen by searching its text.
Format detect_format(std::string_view body);

// Appends `item` unless it has no identifier or the feed already knows it.
void add_item(Feed& feed, Item item);

}  // namespace feed
