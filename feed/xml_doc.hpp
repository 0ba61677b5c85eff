#pragma once
// Strict XML decoding with libxml2, and the few tree look-ups the feed formats need.
// A document read here never loads anything from outside: no network, no external entities, no
// external DTD; a reference to any entity beyond the five predefined ones fails the document.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace feed {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Parses a UTF-8 text (whatever its declaration says). Failures read
// "XML syntax error on line N: <libxml2's message>".
base::Result<XmlDoc> read_xml(std::string_view utf8);

// Whether `node` is an element named `name` in namespace `ns` ("" for no namespace).
bool is_element(const xmlNode* node, std::string_view name, std::string_view ns);

// The first child element of `parent` named `name` in namespace `ns`, or null.
const xmlNode* child(const xmlNode* parent, std::string_view name, std::string_view ns);

// The text and CDATA inside `node` (all descendants), trimmed of surrounding white space.
// "" for a null node.
std::string text_of(const xmlNode* node);

// The value of attribute `name` (no namespace), or "" when it is absent.
std::string attribute(const xmlNode* node, std::string_view name);

}  // namespace feed
