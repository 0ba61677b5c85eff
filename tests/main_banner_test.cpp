// The start-up banner's layout.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "banner.hpp"
#include "tovrin/version.hpp"

namespace {

TEST(Banner, Layout) {
  const std::string text = tovrin::banner(tovrin::kVersion);
  ASSERT_TRUE(text.ends_with("\n"));
  // Split at line feeds: sixteen lines of text and the empty seventeenth after the last one.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  lines.push_back(text.substr(start));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], " ");
  for (std::size_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(lines[i].starts_with(" "));
    EXPECT_EQ(lines[i].find('\t'), std::string::npos);
  }
  for (std::size_t i = 6; i <= 15; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(lines[i].starts_with("\t "));
    EXPECT_EQ(lines[i].find('\t', 1), std::string::npos);
  }
  for (const std::string& line : lines) {
    for (char c : line) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7f)) << "ASCII only";
  }
  // The version from the build, left-justified in its field of 16 characters.
  const std::string version = "v" TOVRIN_VERSION TOVRIN_VERSION_SUFFIX;
  ASSERT_LE(version.size(), 16u);
  EXPECT_TRUE(lines[15].ends_with(")   " + version + std::string(16 - version.size(), ' ') + "\\/")) << lines[15];
  EXPECT_EQ(lines[16], "");
}

}  // namespace
