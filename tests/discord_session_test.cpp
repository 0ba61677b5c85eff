// The session's handlers: each call a coroutine of its own on the session's loop, until the
// handler is removed.

#include "discord/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/loop.hpp"
#include "discord/rest/http.hpp"
#include "discord_inbox.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using testing::Inbox;

// These tests never reach the network: every request fails at once.
class NoTransport : public HttpTransport {
 public:
  boost::asio::awaitable<base::Result<HttpResponse>> perform(const HttpRequest&) override {
    co_return base::fail("no transport in this test");
  }
};

class SessionTest : public ::testing::Test {
 protected:
  void start() {
    session = std::make_unique<Session>(std::make_unique<NoTransport>(), "http://127.0.0.1:1/api/v6/");
    session->add_handler([this](Session&, const MessageCreate& event) -> asio::awaitable<void> {
      inbox.take(event);
      co_return;
    });
  }

  Inbox inbox;  // before the session, whose loop runs the handlers that fill it
  std::unique_ptr<Session> session;
};

TEST_F(SessionTest, HandlersRunAsCoroutinesOfTheirOwnUntilRemoved) {
  start();
  // The first handler waits until the second has run: only calls that run side by side, each
  // with a thread of control of its own, get both through.
  asio::steady_timer* waiting = nullptr;
  Inbox first;
  Inbox second;
  auto remove_first = session->add_handler([&](Session&, const MessageCreate& event) -> asio::awaitable<void> {
    if (event.message.content == "one") {
      asio::steady_timer wake(co_await asio::this_coro::executor, std::chrono::seconds(10));
      waiting = &wake;
      (void)co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
      waiting = nullptr;
    }
    first.take(event);
  });
  auto remove_second = session->add_handler([&](Session&, const MessageCreate& event) -> asio::awaitable<void> {
    if (waiting != nullptr) waiting->cancel();
    second.take(event);
    co_return;
  });
  MessageCreate event;
  event.message.content = "one";
  const auto started = std::chrono::steady_clock::now();
  session->dispatch(event);
  ASSERT_TRUE(inbox.wait_for(1));
  ASSERT_TRUE(first.wait_for(1));
  ASSERT_TRUE(second.wait_for(1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_NE(inbox.threads[0], std::this_thread::get_id());
  EXPECT_EQ(first.threads[0], second.threads[0]);  // the loop's one thread
  remove_first();
  remove_second();
  event.message.content = "two";
  session->dispatch(event);
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(second.contents, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace discord
