#include "feed/xml_tree.hpp"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace feed {
namespace {

// Deeper elements are not kept, but their text reaches the kept ones around them.
constexpr std::size_t kept_levels = 4;

// One line, as every error text is printed: libxml2 breaks some of its messages in two.
std::string syntax_error(long line, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  std::string text = "XML syntax error on line " + std::to_string(line) + ": " + std::string(message);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string_view chars(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// What the callbacks build; they reach it as the parser's user data.
struct Builder {
  xmlParserCtxt* ctxt = nullptr;
  XmlTree tree;
  std::vector<std::size_t> open;  // kept elements from the root inwards
  std::size_t depth = 0;          // all open elements, kept or not
  std::string error;              // set by a callback that refuses the document

  std::string_view intern(std::string_view ns) {
    if (ns.empty()) return {};
    for (const auto& known : tree.namespaces)
      if (known == ns) return known;
    return tree.namespaces.emplace_back(ns);
  }
};

Builder* builder_of(void* user_data) { return static_cast<Builder*>(user_data); }

void refuse(void* user_data, std::string message) {
  Builder* b = builder_of(user_data);
  if (b->error.empty()) b->error = syntax_error(xmlSAX2GetLineNumber(b->ctxt), message);
  xmlStopParser(b->ctxt);
}

// An attribute's value. libxml2 hands it over with entity references left as "&name;" and a
// predefined '&' written as "&#38;"; libxml2's own value decoder sorts those out, and a reference
// to any other entity refuses the document. False when refused.
bool attribute_value(void* ctx, const xmlChar* begin, const xmlChar* end, std::string& value) {
  if (!std::memchr(begin, '&', end - begin)) {
    value.assign(reinterpret_cast<const char*>(begin), end - begin);
    return true;
  }
  xmlNodePtr list = xmlStringLenGetNodeList(nullptr, begin, static_cast<int>(end - begin));
  value.clear();
  for (xmlNodePtr n = list; n; n = n->next) {
    if (n->type == XML_TEXT_NODE) {
      value += chars(n->content);
    } else {
      std::string name(chars(n->name));
      xmlFreeNodeList(list);
      refuse(ctx, "invalid character entity &" + name + ";");
      return false;
    }
  }
  xmlFreeNodeList(list);
  return true;
}

void on_start(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
              int nb_attributes, int, const xmlChar** attributes) {
  Builder* b = builder_of(ctx);
  ++b->depth;
  bool keep = b->depth <= kept_levels;
  Element e;
  // Each attribute comes as five pointers: local name, prefix, namespace, value begin, value end.
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar** a = attributes + i * 5;
    std::string value;
    if (!attribute_value(ctx, a[3], a[4], value)) return;
    if (keep && !a[2]) e.attributes.emplace_back(chars(a[0]), std::move(value));
  }
  if (!keep) return;

  e.name = chars(localname);
  e.ns = b->intern(chars(uri));
  std::size_t index = b->tree.elements.size();
  if (!b->open.empty()) {
    Element& parent = b->tree.elements[b->open.back()];
    parent.children.push_back(index);
    parent.child_at.push_back(parent.text.size());
  }
  b->tree.elements.push_back(std::move(e));
  b->open.push_back(index);
}

void on_end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Builder* b = builder_of(ctx);
  if (b->depth == 0) return;
  if (b->depth-- <= kept_levels && !b->open.empty()) b->open.pop_back();
}

void on_text(void* ctx, const xmlChar* text, int len) {
  Builder* b = builder_of(ctx);
  // The innermost kept element takes it; text_of puts the pieces together. The root's own text
  // is only white space between elements, and never read.
  if (b->open.size() > 1) b->tree.elements[b->open.back()].text.append(reinterpret_cast<const char*>(text), len);
}

// Only the predefined entities exist: declarations are not recorded, so a declared entity is an
// undeclared one to the parser, which fails the document there rather than expanding anything.
xmlEntityPtr on_get_entity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

// Reached when the parser lets an undeclared reference pass (a document with an external DTD,
// which is never loaded).
void on_reference(void* ctx, const xmlChar* name) {
  refuse(ctx, "invalid character entity &" + std::string(chars(name)) + ";");
}

xmlParserInputPtr on_resolve_entity(void* ctx, const xmlChar*, const xmlChar* system_id) {
  refuse(ctx, "external entity " + std::string(chars(system_id)) + " not loaded");
  return nullptr;
}

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const {
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
  }
};

}  // namespace

base::Result<XmlTree> read_xml(std::string_view utf8) {
  static std::once_flag init;
  std::call_once(init, xmlInitParser);
  if (utf8.size() > INT_MAX) return base::fail(syntax_error(1, "document too large"));
  if (utf8.empty()) return base::fail(syntax_error(1, "Document is empty"));

  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(
      xmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size())));
  if (!ctxt) return base::fail("XML decoder: out of memory");
  // Our callbacks alone: no document is built, no declaration recorded, nothing resolved.
  xmlSAXHandler* sax = ctxt->sax;
  std::memset(sax, 0, sizeof *sax);
  sax->initialized = XML_SAX2_MAGIC;
  sax->startElementNs = on_start;
  sax->endElementNs = on_end;
  sax->characters = on_text;
  sax->ignorableWhitespace = on_text;
  sax->cdataBlock = on_text;
  sax->reference = on_reference;
  sax->getEntity = on_get_entity;
  sax->resolveEntity = on_resolve_entity;
  Builder builder;
  builder.ctxt = ctxt.get();
  // A feed's elements run some 30 to 100 bytes; growing the vector as it fills would move every
  // element several times.
  builder.tree.elements.reserve(std::min<std::size_t>(utf8.size() / 64, 1 << 16));
  ctxt->userData = &builder;
  // No NOENT (no substitution), no DTDLOAD/DTDATTR/DTDVALID (no external subset), no network;
  // the text is UTF-8 by now, whatever its declaration said.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(ctxt.get(), XML_CHAR_ENCODING_UTF8);

  xmlParseDocument(ctxt.get());
  if (!builder.error.empty()) return base::fail(std::move(builder.error));
  if (!ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    return base::fail(syntax_error(e ? e->line : 0, e && e->message ? e->message : "malformed"));
  }
  if (builder.tree.elements.empty()) return base::fail(syntax_error(1, "no root element"));
  return std::move(builder.tree);
}

bool is_element(const Element& e, std::string_view name, std::string_view ns) { return e.name == name && e.ns == ns; }

const Element* child(const XmlTree& tree, const Element* parent, std::string_view name, std::string_view ns) {
  if (!parent) return nullptr;
  for (std::size_t c : parent->children)
    if (is_element(tree.at(c), name, ns)) return &tree.at(c);
  return nullptr;
}

namespace {

void append_text(const XmlTree& tree, const Element& e, std::string& out) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < e.children.size(); ++i) {
    out.append(e.text, from, e.child_at[i] - from);
    from = e.child_at[i];
    append_text(tree, tree.at(e.children[i]), out);
  }
  out.append(e.text, from);
}

}  // namespace

std::string text_of(const XmlTree& tree, const Element* e) {
  if (!e) return {};
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string all;
  std::string_view t = e->text;
  if (!e->children.empty()) {
    append_text(tree, *e, all);
    t = all;
  }
  while (!t.empty() && space(t.front())) t.remove_prefix(1);
  while (!t.empty() && space(t.back())) t.remove_suffix(1);
  return std::string(t);
}

std::string attribute(const Element* e, std::string_view name) {
  if (!e) return {};
  for (const auto& [key, value] : e->attributes)
    if (key == name) return value;
  return {};
}

}  // namespace feed
