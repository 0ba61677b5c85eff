#pragma once
// The encoding names the reader knows.

#include <string>
#include <string_view>

namespace feed {

// The iconv name for a declared name, compared by letters and digits alone, case-insensitively;
// "" when the name is not in the reader's table.
std::string iconv_name(std::string_view declared);

}  // namespace feed
