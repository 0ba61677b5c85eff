// Which answers are redirects, and where a Location leads from the address that gave it.
#include "http/redirect.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(Redirect, OnlyTheFiveThatNameOnePlaceAreFollowed) {
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(is_redirect(status)) << status;
  for (int status : {200, 300, 304, 305, 306, 309, 400}) EXPECT_FALSE(is_redirect(status)) << status;
}

TEST(Redirect, LocationsAreReadAgainstTheAddressThatGaveThem) {
  const struct {
    const char* current;
    const char* location;
    const char* next;  // nullptr: refused
  } cases[] = {
      {"http://a.test/hg/log", "https://b.test:8443/x?y=1", "https://b.test:8443/x?y=1"},
      {"http://a.test/hg/log", "/rss", "http://a.test/rss"},
      {"http://a.test/hg/log", "rss-log", "http://a.test/hg/rss-log"},
      {"http://a.test/hg/sub/log", "../up", "http://a.test/hg/up"},
      {"http://a.test:8080/hg/log?old=1", "?new=2", "http://a.test:8080/hg/log?new=2"},
      {"https://a.test/hg/log", "//c.test/feed", "https://c.test/feed"},
      {"http://a.test/hg/log", "ftp://a.test/pub", "ftp://a.test/pub"},  // the fetch refuses its scheme
      {"http://a.test/hg/log", "http://[zz/", nullptr},
      {"http://a.test/hg/log", "a b", nullptr},
  };
  for (const auto& c : cases) {
    auto got = redirect_target(c.current, c.location);
    if (c.next == nullptr) {
      ASSERT_FALSE(got) << c.location;
      EXPECT_EQ(got.error().text, "URL using bad/illegal format or missing URL");
    } else {
      ASSERT_TRUE(got) << c.location << ": " << got.error().text;
      EXPECT_EQ(*got, c.next) << c.location;
    }
  }
}

}  // namespace
}  // namespace http
