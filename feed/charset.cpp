#include "feed/charset.hpp"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "feed/quote.hpp"

namespace feed {
namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// The names under which ISO-8859-1 is registered.
bool is_latin1(std::string_view name) {
  static constexpr std::string_view names[] = {
      "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "ISO-8859-1", "latin1",
      "l1",              "IBM819",     "CP819",      "csISOLatin1"};
  for (auto n : names)
    if (equal_ignoring_case(name, n)) return true;
  return false;
}

std::string latin1_to_utf8(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  for (unsigned char b : body) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Owns one iconv descriptor converting into UTF-8.
class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (open()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; an invalid or cut-off sequence becomes U+FFFD and decoding goes on
  // after its first byte.
  std::string convert(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out(in.size() * 2 + 16, '\0');
    std::size_t used = 0;
    char* inp = const_cast<char*>(in.data());  // iconv's signature; it does not write there
    std::size_t inleft = in.size();
    for (;;) {
      char* outp = out.data() + used;
      std::size_t outleft = out.size() - used;
      bool flushing = inleft == 0;  // the last call writes any shift sequence still pending
      std::size_t r = flushing ? iconv(cd_, nullptr, nullptr, &outp, &outleft)
                               : iconv(cd_, &inp, &inleft, &outp, &outleft);
      used = static_cast<std::size_t>(outp - out.data());
      if (r != static_cast<std::size_t>(-1)) {
        if (flushing) break;
        continue;
      }
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
      std::memcpy(out.data() + used, replacement.data(), replacement.size());
      used += replacement.size();
      if (errno == EILSEQ && inleft > 0) {
        ++inp;
        --inleft;
      } else {
        inleft = 0;  // a sequence cut off by the end of the body
      }
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

// Whether a declared name may be handed to iconv as it is: plain charset-name characters only.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':')) return false;
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string declared_encoding(std::string_view body) {
  if (body.starts_with(utf8_bom)) body.remove_prefix(utf8_bom.size());
  if (!body.starts_with("<?xml") || body.size() < 6 || !is_space(body[5])) return {};
  std::string_view decl = body.substr(0, body.find("?>"));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && is_space(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && is_space(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  std::size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return {};
  return std::string(decl.substr(i + 1, end - i - 1));
}

base::Result<std::string> to_utf8(std::string_view body) {
  // A UTF-16 document announces itself by its byte order mark, before any declaration can be read.
  if (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) {
    Converter utf16("UTF-16");
    if (utf16.open()) return utf16.convert(body);
  }
  std::string name = declared_encoding(body);
  if (name.empty() || equal_ignoring_case(name, "UTF-8")) return std::string(body);
  if (is_latin1(name)) return latin1_to_utf8(body);
  std::string known = iconv_name(name);
  if (known == "UTF-8") return std::string(body);
  if (!known.empty()) {
    Converter converter(known);
    if (converter.open()) return converter.convert(body);
  }
  if (plain_name(name)) {
    Converter converter(name);
    if (converter.open()) return converter.convert(body);
  }
  return base::fail("xml: opening charset " + quote(name) + ": CharsetReader: unexpected charset: " +
                    name);
}

}  // namespace feed
