#pragma once
// Strict XML decoding with libxml2, reduced to what the feed formats read: the elements of the
// document's first four levels, each with its attributes and all the text inside it.
// Nothing is loaded from outside the document (no network, no external entity, no external DTD),
// and a reference to any entity beyond the five predefined ones fails the document.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace feed {

struct Element {
  std::string name;                                             // local name
  std::string_view ns;                                          // namespace name, "" for none; owned by the tree
  std::vector<std::pair<std::string, std::string>> attributes;  // those without a namespace
  std::string text;                   // text and CDATA inside it but outside its kept children
  std::vector<std::size_t> children;  // indices into XmlTree::elements, in document order
  std::vector<std::size_t> child_at;  // for each child, the size of `text` when it began
};

// Move-only: the elements' namespace views point into `namespaces`, which a move keeps in place.
struct XmlTree {
  XmlTree() = default;
  XmlTree(XmlTree&&) = default;
  XmlTree& operator=(XmlTree&&) = default;
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  std::vector<Element> elements;       // [0] is the root element
  std::deque<std::string> namespaces;  // interned: elements point into it

  const Element& root() const { return elements.front(); }
  const Element& at(std::size_t index) const { return elements[index]; }
};

// Decoding fails with "XML syntax error on line N: <libxml2's message>".
base::Result<XmlTree> read_xml(std::string_view utf8);

// Whether `e` is named `name` in namespace `ns` ("" for no namespace).
bool is_element(const Element& e, std::string_view name, std::string_view ns);

// The first child of `parent` named `name` in namespace `ns`, or null.
const Element* child(const XmlTree& tree, const Element* parent, std::string_view name, std::string_view ns);

// All text inside the element, in document order, trimmed of surrounding white space;
// "" for null.
std::string text_of(const XmlTree& tree, const Element* e);

// The value of attribute `name` (no namespace), or "".
std::string attribute(const Element* e, std::string_view name);

}  // namespace feed
