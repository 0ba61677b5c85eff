// The bounded parse of REST answers: an answer that is small on the wire but huge as a tree
// fails as a decode error within the budget; large answers of the usual form still parse.

#include "discord/rest/json_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <boost/json/monotonic_resource.hpp>

namespace discord {
namespace {

// The heap, counting what it holds and the most it ever held.
class CountingResource final : public boost::json::memory_resource {
 public:
  std::size_t peak = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    held_ += bytes;
    peak = std::max(peak, held_);
    return boost::json::storage_ptr()->allocate(bytes, align);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    held_ -= bytes;
    boost::json::storage_ptr()->deallocate(p, bytes, align);
  }
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }
  std::size_t held_ = 0;
};

// `size` bytes of "[0,0,...,0]".
std::string zeros(std::size_t size) {
  std::string body = "[";
  while (body.size() + 2 < size) body += "0,";
  body += "0]";
  return body;
}

TEST(JsonBody, ATreeBeyondTheBudgetFailsWithinIt) {
  constexpr std::size_t kBody = std::size_t{16} << 20;
  const std::string body = zeros(kBody);
  struct Case {
    const char* what;
    std::size_t limit;
  };
  const Case cases[] = {{"the default budget", JsonBudget::kMaxTreeBytes}, {"a small one", std::size_t{1} << 20}};
  for (const Case& c : cases) {
    CountingResource tree;
    JsonBudget budget(&tree, c.limit);
    base::Result<boost::json::value> json = parse_json_body(body, budget);
    ASSERT_FALSE(json) << c.what;
    EXPECT_EQ(json.error().text, "answer too large to decode: its tree passes " + std::to_string(c.limit) + " bytes");
    EXPECT_TRUE(budget.exceeded());
    EXPECT_LE(tree.peak, c.limit) << c.what;
    EXPECT_EQ(budget.used(), 0u) << c.what;  // all given back
  }
}

TEST(JsonBody, LargeAnswersOfTheUsualFormParse) {
  // Some 16 MiB of message records: strings and small objects, as Discord's answers are.
  const std::string record =
      R"({"id":"1119845187343630356","channel_id":"1119845187343630356","content":"hello there, general kenobi",)"
      R"("author":{"id":"1119845187343630356","username":"tovrin","discriminator":"0001","bot":true},)"
      R"("tts":false,"mention_everyone":false,"mentions":[],"pinned":false,"type":0})";
  std::string body = "[";
  while (body.size() < (std::size_t{16} << 20)) body += record + ",";
  body += record + "]";
  unsigned char block[4096];
  boost::json::monotonic_resource tree_memory(block, sizeof block);
  JsonBudget budget(&tree_memory);
  base::Result<boost::json::value> json = parse_json_body(body, budget);
  ASSERT_TRUE(json) << json.error().text;
  EXPECT_GT(json->as_array().size(), 30000u);
  EXPECT_LT(budget.used(), JsonBudget::kMaxTreeBytes);  // about three bytes of tree a byte of body
}

TEST(JsonBody, NoJsonGivesTheParsersText) {
  for (const char* body : {"", "not json", "[1,2"}) {
    JsonBudget budget;
    base::Result<boost::json::value> json = parse_json_body(body, budget);
    ASSERT_FALSE(json) << body;
    EXPECT_FALSE(budget.exceeded());
    EXPECT_FALSE(json.error().text.empty());
  }
}

}  // namespace
}  // namespace discord
