// Atom (1.0, and the 0.3 names where 1.0 renamed an element): entries under <feed>.
#include "feed/atom.hpp"

#include <initializer_list>

#include "base/quote.hpp"
#include "feed/formats.hpp"

namespace feed {
namespace {

// The first of the named children (in the parent's namespace) that has text.
std::string first_text(const XmlTree& doc, const Element& parent, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (std::string t = text_of(doc, child(doc, &parent, name, parent.ns)); !t.empty()) return t;
  return {};
}

// The address of the alternate link (a link without rel means alternate), else of the first link.
std::string link_of(const XmlTree& doc, const Element& parent) {
  std::string first;
  for (std::size_t index : parent.children) {
    const Element* c = &doc.at(index);
    if (!is_element(*c, "link", parent.ns)) continue;
    std::string href = attribute(c, "href");
    if (href.empty()) href = text_of(doc, c);
    std::string rel = attribute(c, "rel");
    if (rel.empty() || rel == "alternate") return href;
    if (first.empty()) first = href;
  }
  return first;
}

Item read_entry(const XmlTree& doc, const Element& entry) {
  Item item;
  item.id = first_text(doc, entry, {"id"});
  item.title = first_text(doc, entry, {"title"});
  item.description = first_text(doc, entry, {"summary", "content"});
  item.link = link_of(doc, entry);
  item.published = first_text(doc, entry, {"published", "issued"});
  item.updated = first_text(doc, entry, {"updated", "modified"});
  return item;
}

}  // namespace

base::Result<Feed> read_atom(const XmlTree& doc, std::string_view body, Time now) {
  const Element& root = doc.root();
  Feed feed;
  feed.format = Format::atom;
  feed.title = first_text(doc, root, {"title"});
  feed.description = first_text(doc, root, {"subtitle", "tagline"});
  feed.link = link_of(doc, root);

  bool any_entries = false;
  for (std::size_t c : root.children) {
    if (!is_element(doc.at(c), "entry", root.ns)) continue;
    any_entries = true;
    add_item(feed, read_entry(doc, doc.at(c)));
  }
  if (!any_entries) return base::fail("no feeds found in " + base::quote(body));

  // Atom has no time to live.
  feed.earliest_refresh = now + default_refresh_interval;
  return feed;
}

}  // namespace feed
