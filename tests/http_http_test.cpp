// The HTTP records the REST client and its transport share.

#include "http/http.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HttpResponse, HeaderNamesIgnoreCase) {
  HttpResponse response;
  response.headers = {{"Date", "x"}, {"X-RateLimit-Reset", "1"}, {"x-ratelimit-reset", "2"}};
  EXPECT_EQ(response.header("x-RATELIMIT-reset"), "1");
  EXPECT_EQ(response.header("date"), "x");
  EXPECT_FALSE(response.header("Retry-After"));
}

}  // namespace
}  // namespace http
