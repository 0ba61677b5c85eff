// Atom (1.0, and the 0.3 names where 1.0 renamed an element): entries under <feed>.
#include <initializer_list>

#include "feed/formats.hpp"
#include "feed/quote.hpp"

namespace feed {
namespace {

// The first of the named children that has text.
std::string first_text(const xmlNode* parent, std::initializer_list<std::string_view> names) {
  std::string_view ns = namespace_of(parent);
  for (auto name : names)
    if (std::string t = text_of(child(parent, name, ns)); !t.empty()) return t;
  return {};
}

// The address of the alternate link (a link without rel means alternate), else of the first link.
std::string link_of(const xmlNode* parent) {
  std::string_view ns = namespace_of(parent);
  std::string first;
  for (const xmlNode* c = parent->children; c; c = c->next) {
    if (!is_element(c, "link", ns)) continue;
    std::string href = attribute(c, "href");
    if (href.empty()) href = text_of(c);
    std::string rel = attribute(c, "rel");
    if (rel.empty() || rel == "alternate") return href;
    if (first.empty()) first = href;
  }
  return first;
}

Item read_entry(const xmlNode* entry) {
  Item item;
  item.id = first_text(entry, {"id"});
  item.title = first_text(entry, {"title"});
  item.description = first_text(entry, {"summary", "content"});
  item.link = link_of(entry);
  item.published = first_text(entry, {"published", "issued"});
  item.updated = first_text(entry, {"updated", "modified"});
  return item;
}

}  // namespace

base::Result<Feed> read_atom(const xmlDoc& doc, std::string_view body, Time now) {
  const xmlNode* root = xmlDocGetRootElement(&doc);
  std::string_view ns = namespace_of(root);
  Feed feed;
  feed.format = Format::atom;
  feed.title = first_text(root, {"title"});
  feed.description = first_text(root, {"subtitle", "tagline"});
  feed.link = link_of(root);

  bool any_entries = false;
  for (const xmlNode* c = root->children; c; c = c->next) {
    if (!is_element(c, "entry", ns)) continue;
    any_entries = true;
    add_item(feed, read_entry(c));
  }
  if (!any_entries) return base::fail("no feeds found in " + quote(body));

  // Atom has no time to live.
  feed.earliest_refresh = now + default_refresh_interval;
  return feed;
}

}  // namespace feed
