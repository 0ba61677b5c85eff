// The route set-up: the bot's route table and its one message handler.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "eventually.hpp"
#include "mux.hpp"
#include "mux_fake_session.hpp"
#include "x/mux/mux.hpp"

namespace {

TEST(RouteSetUp, FourRoutesInOrder) {
  FakeSession fake;
  mux::Mux router = mux::New();
  tovrin::set_up_routes(fake.session, router);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"help", "Display this message."},
      {"fortune", "Display fortunes. Bonus files are (quaz troll vdk bullshit moxle zib)."},
      {"dump", "Dump config to file."},
      {"about", "General information about the bot."},
  };
  ASSERT_EQ(router.Routes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(router.Routes[i]->Pattern, want[i].first);
    EXPECT_EQ(router.Routes[i]->Description, want[i].second);
    EXPECT_EQ(router.Routes[i]->Help, "");
    EXPECT_TRUE(router.Routes[i]->Run);
  }
  EXPECT_EQ(router.Default, nullptr);
  EXPECT_EQ(router.Prefix, "t!");

  // Each handler is bound to this router: help lists its routes.
  mux::Context ctx;
  ctx.IsPrivate = true;
  fake.run(router.Routes[0]->Run(fake.session, FakeSession::message("20", "help").message, ctx));
  std::vector<std::string> sent = fake.http->sent("20");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\nfortune # Display fortunes."), std::string::npos) << sent[0];
}

TEST(RouteSetUp, TheRouterIsTheSessionsOnlyHandler) {
  FakeSession fake;
  mux::Mux router = mux::New();
  tovrin::set_up_routes(fake.session, router);
  fake.session.dispatch(FakeSession::message("10", "t!about"));
  // The handler runs as a coroutine of its own on the loop; one reply means one handler.
  ASSERT_TRUE(fixtures::eventually([&] { return !fake.http->sent("10").empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fake.http->sent("10").size(), 1u);
}

}  // namespace
