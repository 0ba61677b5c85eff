// The shard setting's text form, "ID/COUNT".

#include "discord/shard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discord {
namespace {

TEST(ParseShard, AcceptsAnIdBelowItsCount) {
  struct Case {
    std::string text;
    int id, count;
  };
  const std::vector<Case> cases = {
      {"0/1", 0, 1},     {"0/2", 0, 2},      {"1/2", 1, 2},
      {"15/16", 15, 16}, {"007/010", 7, 10}, {"0/2147483647", 0, 2147483647},
  };
  for (const Case& c : cases) {
    auto shard = parse_shard(c.text);
    ASSERT_TRUE(shard) << c.text << ": " << shard.error().text;
    EXPECT_EQ(shard->id, c.id) << c.text;
    EXPECT_EQ(shard->count, c.count) << c.text;
  }
}

TEST(ParseShard, RejectsAnythingElseWithItsReason) {
  const std::string kForm = "want ID/COUNT, two decimal numbers, got ";
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"1", kForm + "\"1\""},
      {"1/", kForm + "\"1/\""},
      {"/2", kForm + "\"/2\""},
      {"/", kForm + "\"/\""},
      {"0/2/3", kForm + "\"0/2/3\""},
      {"-1/2", kForm + "\"-1/2\""},
      {"+1/2", kForm + "\"+1/2\""},
      {" 1/2", kForm + "\" 1/2\""},
      {"1/2 ", kForm + "\"1/2 \""},
      {"1 / 2", kForm + "\"1 / 2\""},
      {"0x1/2", kForm + "\"0x1/2\""},
      {"a/b", kForm + "\"a/b\""},
      {"1/2\n", kForm + "\"1/2\\n\""},
      {"2/2", "the shard ID 2 is not below the shard count 2"},
      {"3/2", "the shard ID 3 is not below the shard count 2"},
      {"0/0", "the shard count is 0"},
      {"5/0", "the shard count is 0"},
      {"1/2147483648", "\"2147483648\" is too large"},
      {"99999999999/2", "\"99999999999\" is too large"},
  };
  for (const Case& c : cases) {
    auto shard = parse_shard(c.text);
    ASSERT_FALSE(shard) << c.text;
    EXPECT_EQ(shard.error().text, c.error) << c.text;
  }
}

}  // namespace
}  // namespace discord
