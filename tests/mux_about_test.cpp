// The about text's shape: five lines, with tab lines and links.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mux_fake_session.hpp"
#include "x/mux/mux.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line must end with a line feed";
  return out;
}

TEST(About, FiveLinesWithTabLinesAndLinks) {
  FakeSession fake;
  mux::Mux m = mux::New();
  mux::Context ctx;
  fake.run(m.About(fake.session, FakeSession::message("10", "t!about").message, ctx));
  ctx.IsPrivate = true;
  fake.run(m.About(fake.session, FakeSession::message("10", "about").message, ctx));
  std::vector<std::string> sent = fake.http->sent("10");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], sent[1]);
  std::vector<std::string> lines = lines_of(sent[0]);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].ends_with("!"));
  EXPECT_NE(lines[1].find("tovrin"), std::string::npos);
  EXPECT_NE(lines[1].find("(http"), std::string::npos);
  EXPECT_TRUE(lines[1].ends_with(")"));
  EXPECT_EQ(lines[2], "\t");
  EXPECT_NE(lines[3].find("http"), std::string::npos);
  EXPECT_NE(lines[3].find("C++ (http"), std::string::npos);
  EXPECT_TRUE(lines[3].ends_with(")."));
  EXPECT_EQ(lines[4], "\t");
}

}  // namespace
