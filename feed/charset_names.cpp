// The encoding names the reader knows, keyed by their letters and digits in lower case, so that
// "Windows-1252", "windows1252" and "WINDOWS_1252" are one name.
#include "feed/charset_names.hpp"

#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>

namespace feed {
namespace {

std::string letters_and_digits(std::string_view name) {
  std::string key;
  for (unsigned char c : name)
    if (std::isalnum(c)) key += static_cast<char>(std::tolower(c));
  return key;
}

std::unordered_map<std::string, std::string> build_table() {
  std::unordered_map<std::string, std::string> names{
      {"utf8", "UTF-8"},
      {"unicode11utf8", "UTF-8"},
      // Documents labelled ASCII often carry Windows-1252 bytes; browsers read them so too.
      {"ascii", "WINDOWS-1252"},
      {"usascii", "WINDOWS-1252"},
      {"ansix341968", "WINDOWS-1252"},
      {"iso646us", "WINDOWS-1252"},
      {"csascii", "WINDOWS-1252"},
      {"us", "WINDOWS-1252"},
      {"iso885911", "TIS-620"},
      {"tis620", "TIS-620"},
      {"windows874", "WINDOWS-874"},
      {"cp874", "WINDOWS-874"},
      {"dos874", "WINDOWS-874"},
      {"koi8r", "KOI8-R"},
      {"cskoi8r", "KOI8-R"},
      {"koi", "KOI8-R"},
      {"koi8", "KOI8-R"},
      {"koi8u", "KOI8-U"},
      {"koi8ru", "KOI8-RU"},
      {"ibm866", "CP866"},
      {"cp866", "CP866"},
      {"866", "CP866"},
      {"csibm866", "CP866"},
      {"macintosh", "MACINTOSH"},
      {"mac", "MACINTOSH"},
      {"macroman", "MACINTOSH"},
      {"xmacroman", "MACINTOSH"},
      {"csmacintosh", "MACINTOSH"},
      {"maccyrillic", "MAC-CYRILLIC"},
      {"xmaccyrillic", "MAC-CYRILLIC"},
      {"shiftjis", "SHIFT_JIS"},
      {"sjis", "SHIFT_JIS"},
      {"xsjis", "SHIFT_JIS"},
      {"csshiftjis", "SHIFT_JIS"},
      {"mskanji", "CP932"},
      {"windows31j", "CP932"},
      {"cp932", "CP932"},
      {"eucjp", "EUC-JP"},
      {"xeucjp", "EUC-JP"},
      {"cseucpkdfmtjapanese", "EUC-JP"},
      {"iso2022jp", "ISO-2022-JP"},
      {"csiso2022jp", "ISO-2022-JP"},
      {"euckr", "EUC-KR"},
      {"cseuckr", "EUC-KR"},
      {"ksc56011987", "EUC-KR"},
      {"ksc5601", "EUC-KR"},
      {"isoir149", "EUC-KR"},
      {"korean", "EUC-KR"},
      {"windows949", "CP949"},
      {"cp949", "CP949"},
      {"uhc", "CP949"},
      {"gb2312", "GBK"},
      {"csgb2312", "GBK"},
      {"chinese", "GBK"},
      {"gbk", "GBK"},
      {"xgbk", "GBK"},
      {"cp936", "GBK"},
      {"windows936", "GBK"},
      {"euccn", "GBK"},
      {"gb18030", "GB18030"},
      {"big5", "BIG5"},
      {"csbig5", "BIG5"},
      {"cnbig5", "BIG5"},
      {"xxbig5", "BIG5"},
      {"big5hkscs", "BIG5-HKSCS"},
      {"utf16", "UTF-16"},
      {"utf16le", "UTF-16LE"},
      {"utf16be", "UTF-16BE"},
      {"ucs2", "UCS-2"},
      {"utf32", "UTF-32"},
      {"utf32le", "UTF-32LE"},
      {"utf32be", "UTF-32BE"},
  };
  for (int n = 1250; n <= 1258; ++n) {
    std::string iconv = "WINDOWS-" + std::to_string(n);
    names["windows" + std::to_string(n)] = iconv;
    names["cp" + std::to_string(n)] = iconv;
    names["xcp" + std::to_string(n)] = iconv;
  }
  for (int n = 1; n <= 16; ++n) {
    if (n == 11 || n == 12) continue;  // 11 is TIS-620 above; 12 was never published
    std::string iconv = "ISO-8859-" + std::to_string(n);
    names["iso8859" + std::to_string(n)] = iconv;
  }
  // The Latin alphabets by number.
  const std::pair<int, int> latin[] = {{1, 1},  {2, 2},  {3, 3},  {4, 4},  {5, 9},
                                       {6, 10}, {7, 13}, {8, 14}, {9, 15}, {10, 16}};
  for (auto [latin_number, part] : latin) {
    std::string iconv = "ISO-8859-" + std::to_string(part);
    names["latin" + std::to_string(latin_number)] = iconv;
    names["l" + std::to_string(latin_number)] = iconv;
  }
  names["cyrillic"] = "ISO-8859-5";
  names["arabic"] = "ISO-8859-6";
  names["greek"] = "ISO-8859-7";
  names["hebrew"] = "ISO-8859-8";
  return names;
}

const std::unordered_map<std::string, std::string>& table() {
  static const auto names = build_table();
  return names;
}

}  // namespace

std::string iconv_name(std::string_view declared) {
  auto it = table().find(letters_and_digits(declared));
  return it == table().end() ? std::string() : it->second;
}

}  // namespace feed
