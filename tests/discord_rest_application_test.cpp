#include "discord/rest/application.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "discord/rest/ratelimit.hpp"
#include "discord_fake_clock.hpp"
#include "fake_transport.hpp"
#include "loop_run.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class Application : public ::testing::Test {
 protected:
  // Starts `work` on the loop; `done` is set once it ended.
  void start(asio::awaitable<base::Result<>> work, std::optional<base::Result<>>& done) {
    asio::co_spawn(
        io_,
        [](asio::awaitable<base::Result<>> work, std::optional<base::Result<>>& done) -> asio::awaitable<void> {
          base::Result<> result = co_await std::move(work);
          done.emplace(std::move(result));
        }(std::move(work), done),
        asio::detached);
  }

  asio::io_context io_{1};
  std::string token_ = "Bot sekrit";
  std::vector<http::HttpRequest> sent_;
  testing::FakeClock clock_;
  Rest rest_{token_,
             "http://127.0.0.1:1/api/v10/",
             std::make_unique<fixtures::FakeTransport>([this](const http::HttpRequest& request) {
               sent_.push_back(request);
               return fixtures::json_answer(request.method == "POST" ? 204 : 200, "[]");
             }),
             io_.get_executor(),
             clock_,
             ApiVersion::k10};
};

TEST_F(Application, EachRouteGoesWhereDiscordTakesIt) {
  ASSERT_TRUE(fixtures::run_to_end(io_, application_commands(rest_, "9")));
  ASSERT_TRUE(fixtures::run_to_end(io_, application_commands_overwrite(rest_, "9", "[]")));
  ASSERT_TRUE(fixtures::run_to_end(io_, interaction_respond(rest_, "5", "tok", R"({"type":5})")));
  ASSERT_TRUE(fixtures::run_to_end(io_, interaction_edit_original(rest_, "9", "tok", R"({"content":"x"})")));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"GET", "applications/9/commands"},
      {"PUT", "applications/9/commands"},
      {"POST", "interactions/5/tok/callback"},
      {"PATCH", "webhooks/9/tok/messages/@original"},
  };
  ASSERT_EQ(sent_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sent_[i].method, expected[i].first);
    EXPECT_EQ(sent_[i].url, "http://127.0.0.1:1/api/v10/" + expected[i].second);
  }
  EXPECT_EQ(sent_[2].body, R"({"type":5})");
}

// Discord keeps callbacks out of its global limit: one goes while paced requests wait their
// turn; the edit of the reply is paced as any request.
TEST_F(Application, TheCallbackAloneSkipsTheGlobalPace) {
  rest_.rate_limiter().set_global_rate(1);
  clock_.hold_sleeps(true);
  ASSERT_TRUE(fixtures::run_to_end(io_, application_commands(rest_, "9")));
  std::optional<base::Result<>> edited;
  std::optional<base::Result<>> answered;
  start(interaction_edit_original(rest_, "9", "tok", "{}"), edited);
  start(interaction_respond(rest_, "5", "tok", "{}"), answered);
  fixtures::run_ready(io_);
  EXPECT_TRUE(answered.has_value());
  EXPECT_FALSE(edited.has_value());
  clock_.advance(1050ms);
  fixtures::run_ready(io_);
  EXPECT_TRUE(edited.has_value());
}

}  // namespace
}  // namespace discord
