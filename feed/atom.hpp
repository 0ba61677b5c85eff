#pragma once
// Atom documents.

#include <string_view>

#include "feed/feed.hpp"
#include "feed/xml_tree.hpp"

namespace feed {

// Atom 1.0, and the 0.3 names where 1.0 renamed an element. `body` is the response as received,
// quoted in the error texts.
base::Result<Feed> read_atom(const XmlTree& doc, std::string_view body, Time now);

}  // namespace feed
