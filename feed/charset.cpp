#include "feed/charset.hpp"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "feed/charset_names.hpp"

namespace feed {
namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The names under which ISO-8859-1 is registered.
bool is_latin1(std::string_view name) {
  static constexpr std::string_view names[] = {
      "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "ISO-8859-1", "latin1", "l1", "IBM819", "CP819", "csISOLatin1"};
  for (auto n : names)
    if (base::equal_ignoring_case(name, n)) return true;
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
      std::size_t r =
          flushing ? iconv(cd_, nullptr, nullptr, &outp, &outleft) : iconv(cd_, &inp, &inleft, &outp, &outleft);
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

// Where the encoding's name stands in the XML declaration: its offset and length ({0, 0} when
// there is none).
std::pair<std::size_t, std::size_t> encoding_value(std::string_view body) {
  std::size_t start = body.starts_with(utf8_bom) ? utf8_bom.size() : 0;
  std::string_view text = body.substr(start);
  if (!text.starts_with("<?xml") || text.size() < 6 || !is_space(text[5])) return {0, 0};
  std::string_view decl = text.substr(0, text.find("?>"));
  std::size_t i = decl.find("encoding");
  if (i == std::string_view::npos) return {0, 0};
  i += 8;
  while (i < decl.size() && is_space(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {0, 0};
  ++i;
  while (i < decl.size() && is_space(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {0, 0};
  std::size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return {0, 0};
  return {start + i + 1, end - i - 1};
}

// A converted text still names its old encoding, which the XML decoder would act on (or reject as
// a malformed name): make the declaration say what the text now is.
std::string declaring_utf8(std::string text) {
  auto [at, size] = encoding_value(text);
  if (size > 0) text.replace(at, size, "UTF-8");
  return text;
}

}  // namespace

std::string declared_encoding(std::string_view body) {
  auto [at, size] = encoding_value(body);
  return std::string(body.substr(at, size));
}

base::Result<std::string> to_utf8(std::string_view body) {
  // A UTF-16 document announces itself by its byte order mark, before any declaration can be read.
  if (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) {
    Converter utf16("UTF-16");
    if (utf16.open()) return declaring_utf8(utf16.convert(body));
  }
  std::string name = declared_encoding(body);
  if (name.empty() || base::equal_ignoring_case(name, "UTF-8")) return std::string(body);
  // A UTF-8 byte order mark before a declaration of another encoding is no text of the
  // document: converted, it would become characters ahead of the declaration.
  if (body.starts_with(utf8_bom)) body.remove_prefix(utf8_bom.size());
  if (is_latin1(name)) return declaring_utf8(latin1_to_utf8(body));
  std::string known = iconv_name(name);
  if (known == "UTF-8") return declaring_utf8(std::string(body));
  if (!known.empty()) {
    Converter converter(known);
    if (converter.open()) return declaring_utf8(converter.convert(body));
  }
  if (plain_name(name)) {
    Converter converter(name);
    if (converter.open()) return declaring_utf8(converter.convert(body));
  }
  return base::fail("xml: opening charset " + base::quote(name) + ": CharsetReader: unexpected charset: " + name);
}

}  // namespace feed
