#include "feed/xml_doc.hpp"

#include <libxml/parser.h>

#include <climits>
#include <mutex>
#include <vector>

namespace feed {
namespace {

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

std::string_view chars(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::string syntax_error(long line, std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
    message.remove_suffix(1);
  return "XML syntax error on line " + std::to_string(line) + ": " + std::string(message);
}

// Entity references stay in the tree because nothing is substituted; expanding them later would
// let a small document grow without bound, and external ones would read outside the document.
// So, as a strict decoder that knows only the predefined entities, refuse them.
base::Result<> refuse_entity_references(const xmlNode* root) {
  std::vector<const xmlNode*> pending{root};
  while (!pending.empty()) {
    const xmlNode* node = pending.back();
    pending.pop_back();
    for (; node; node = node->next) {
      if (node->type == XML_ENTITY_REF_NODE) {
        long line = xmlGetLineNo(node);
        // Inside an attribute value there is no line of its own: take the element's.
        if (line <= 0 && node->parent && node->parent->parent)
          line = xmlGetLineNo(node->parent->parent);
        return base::fail(syntax_error(line,
                                       "invalid character entity &" +
                                           std::string(chars(node->name)) + ";"));
      }
      if (node->type != XML_ELEMENT_NODE) continue;
      for (const xmlAttr* a = node->properties; a; a = a->next)
        if (a->children) pending.push_back(a->children);
      if (node->children) pending.push_back(node->children);
    }
  }
  return {};
}

void append_text(const xmlNode* node, std::string& out) {
  std::vector<const xmlNode*> pending{node->children};
  while (!pending.empty()) {
    const xmlNode* n = pending.back();
    pending.pop_back();
    // Siblings are visited in order, and a node's children before its next sibling.
    if (!n) continue;
    pending.push_back(n->next);
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE)
      out += chars(n->content);
    else if (n->type == XML_ELEMENT_NODE)
      pending.push_back(n->children);
  }
}

std::string trimmed(std::string s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

base::Result<XmlDoc> read_xml(std::string_view utf8) {
  static std::once_flag init;
  std::call_once(init, xmlInitParser);
  if (utf8.size() > INT_MAX) return base::fail("XML syntax error on line 1: document too large");

  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return base::fail("XML decoder: out of memory");
  // No NOENT (no substitution), no DTDLOAD/DTDATTR/DTDVALID (no external subset), no network;
  // the body is UTF-8 by now, whatever its declaration says.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      XML_PARSE_IGNORE_ENC | XML_PARSE_NOCDATA;
  XmlDoc doc(xmlCtxtReadMemory(ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr,
                               "UTF-8", options));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    return base::fail(syntax_error(e ? e->line : 0, e && e->message ? e->message : "malformed"));
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return base::fail(syntax_error(1, "no root element"));
  if (auto refused = refuse_entity_references(root); !refused) return std::unexpected(refused.error());
  return doc;
}

bool is_element(const xmlNode* node, std::string_view name, std::string_view ns) {
  if (!node || node->type != XML_ELEMENT_NODE || chars(node->name) != name) return false;
  return chars(node->ns ? node->ns->href : nullptr) == ns;
}

const xmlNode* child(const xmlNode* parent, std::string_view name, std::string_view ns) {
  if (!parent) return nullptr;
  for (const xmlNode* c = parent->children; c; c = c->next)
    if (is_element(c, name, ns)) return c;
  return nullptr;
}

std::string text_of(const xmlNode* node) {
  if (!node) return {};
  std::string out;
  append_text(node, out);
  return trimmed(std::move(out));
}

std::string attribute(const xmlNode* node, std::string_view name) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (a->ns || chars(a->name) != name) continue;
    std::string out;
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_TEXT_NODE) out += chars(c->content);
    return out;
  }
  return {};
}

}  // namespace feed
