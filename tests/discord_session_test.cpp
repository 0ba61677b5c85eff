// The session's handlers: each call on a thread of its own, until the handler is removed.

#include "discord/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discord/rest/http.hpp"
#include "discord_inbox.hpp"

namespace discord {
namespace {

using namespace std::chrono_literals;
using testing::Inbox;

// These tests never reach the network: every request fails at once.
class NoTransport : public HttpTransport {
 public:
  boost::asio::awaitable<base::Result<HttpResponse>> perform(HttpRequest) override {
    co_return base::fail("no transport in this test");
  }
};

class SessionTest : public ::testing::Test {
 protected:
  void start() {
    session = std::make_unique<Session>(std::make_unique<NoTransport>(), "http://127.0.0.1:1/api/v6/");
    session->add_handler([this](Session&, const MessageCreate& event) { inbox.take(event); });
  }

  Inbox inbox;  // before the session, which ends the handler threads that fill it
  std::unique_ptr<Session> session;
};

TEST_F(SessionTest, HandlersRunOnThreadsOfTheirOwnUntilRemoved) {
  start();
  // Both handlers wait for each other: only threads of their own get both through.
  std::mutex mutex;
  std::condition_variable arrived_cv;
  int arrived = 0;
  std::atomic<int> met{0};
  auto meet = [&] {
    std::unique_lock lock(mutex);
    ++arrived;
    arrived_cv.notify_all();
    if (arrived_cv.wait_for(lock, 10s, [&] { return arrived >= 2; })) ++met;
    arrived_cv.notify_all();
  };
  Inbox second;
  auto remove = session->add_handler([&](Session&, const MessageCreate& event) {
    if (event.message.content == "one") meet();
    second.take(event);
  });
  auto remove_meeting = session->add_handler([&](Session&, const MessageCreate& event) {
    if (event.message.content == "one") meet();
  });
  MessageCreate event;
  event.message.content = "one";
  session->dispatch(event);
  ASSERT_TRUE(inbox.wait_for(1));
  ASSERT_TRUE(second.wait_for(1));
  EXPECT_NE(inbox.threads[0], std::this_thread::get_id());
  {
    std::unique_lock lock(mutex);
    arrived_cv.wait_for(lock, 10s, [&] { return met == 2; });
  }
  EXPECT_EQ(met.load(), 2);
  remove();
  remove_meeting();
  event.message.content = "two";
  session->dispatch(event);
  ASSERT_TRUE(inbox.wait_for(2));
  std::lock_guard lock(second.mutex);
  EXPECT_EQ(second.contents, std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace discord
