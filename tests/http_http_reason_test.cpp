// The standard reason phrases, for status lines of answers that carry none.

#include "http/http_reason.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HttpReasonPhrase, StandardPhrases) {
  EXPECT_EQ(http_reason_phrase(200), "OK");
  EXPECT_EQ(http_reason_phrase(401), "Unauthorized");
  EXPECT_EQ(http_reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(http_reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(http_reason_phrase(599), "");
  EXPECT_EQ(http_reason_phrase(100), "Continue");
  EXPECT_EQ(http_reason_phrase(511), "Network Authentication Required");
}

// The answer's own reason wins; without one the standard phrase; without that the code alone.
TEST(HttpReasonPhrase, StatusLines) {
  EXPECT_EQ(status_line(429, "Slow Down"), "429 Slow Down");
  EXPECT_EQ(status_line(429, ""), "429 Too Many Requests");
  EXPECT_EQ(status_line(599, ""), "599");
}

}  // namespace
}  // namespace http
