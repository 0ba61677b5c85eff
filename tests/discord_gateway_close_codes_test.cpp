// Close codes: the text a close becomes, and which codes end the reconnecting.

#include <gtest/gtest.h>

#include <string>

#include "discord/gateway/close_codes.hpp"

namespace discord {
namespace {

TEST(CloseText, TheReasonSentElseTheDocumentedName) {
  struct Case {
    int code;
    std::string reason;
    std::string text;
  };
  const Case cases[] = {
      {4004, "Authentication failed.", "closed by Discord with 4004 Authentication failed."},
      {4004, "", "closed by Discord with 4004 Authentication failed"},
      {4010, "", "closed by Discord with 4010 Invalid shard"},
      {4014, "", "closed by Discord with 4014 Disallowed intent(s)"},
      {4999, "", "closed by Discord with 4999"},
      {1001, "going away", "closed by Discord with 1001 going away"},
      {0, "", "closed by Discord"},
  };
  for (const Case& c : cases) EXPECT_EQ(close_text(c.code, c.reason), c.text) << c.code;
}

TEST(CloseIsFatal, OnlyTheCodesNoAttemptCanMend) {
  for (int code : {4004, 4010, 4011, 4012, 4013, 4014}) EXPECT_TRUE(close_is_fatal(code)) << code;
  for (int code : {0, 1000, 1001, 1006, 4000, 4001, 4002, 4003, 4005, 4007, 4008, 4009, 4015}) {
    EXPECT_FALSE(close_is_fatal(code)) << code;
  }
}

}  // namespace
}  // namespace discord
