#pragma once
// RSS 2.0 and RSS 1.0 documents.

#include <string_view>

#include "feed/feed.hpp"
#include "feed/xml_tree.hpp"

namespace feed {

// RSS 2.0 or RSS 1.0. `body` is the response as received, quoted in the error texts.
base::Result<Feed> read_rss(const XmlTree& doc, Format format, std::string_view body, Time now);

}  // namespace feed
