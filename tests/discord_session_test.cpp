// The session's handlers: each call a coroutine of its own on the session's loop, until the
// handler is removed; an exception that escapes one call ends that call alone, with one line.

#include "base/as_values.hpp"
#include "discord/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/loop.hpp"
#include "base_capture.hpp"
#include "discord_inbox.hpp"
#include "fake_transport.hpp"
#include "http/http.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using testing::Inbox;

class SessionTest : public ::testing::Test {
 protected:
  void start() {
    session = std::make_unique<Session>(
        std::make_unique<fixtures::FakeTransport>([](const http::HttpRequest&) -> base::Result<http::HttpResponse> {
          return base::fail("no transport in this test");  // these tests never reach the network
        }),
        "http://127.0.0.1:1/api/v6/");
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
      (void)co_await wake.async_wait(base::kAsValues);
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

// How a call can end by an exception: at once, after its first wait, or before its coroutine
// even exists (a plain function that throws while making it). Each records the event just
// before it throws: "odd" with something that is no std::exception.
Session::MessageCreateHandler thrower(const std::string& how, Inbox& thrown) {
  if (how == "before its coroutine") {
    return [&thrown](Session&, const MessageCreate& event) -> asio::awaitable<void> {
      thrown.take(event);
      if (event.message.content == "odd") throw 7;
      throw std::runtime_error("broke on " + event.message.content);
    };
  }
  const bool waits = how == "after a wait";
  return [&thrown, waits](Session&, const MessageCreate& event) -> asio::awaitable<void> {
    if (waits) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
      (void)co_await pause.async_wait(base::kAsValues);
    }
    thrown.take(event);
    if (event.message.content == "odd") throw 7;
    throw std::runtime_error("broke on " + event.message.content);
  };
}

// Once a call has thrown, its completion is queued on the loop before any work that a second
// round trip through the loop queues.
void settle(Session& session) {
  for (int i = 0; i < 2; ++i) base::block_on(session.executor(), []() -> asio::awaitable<void> { co_return; }());
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(SessionTest, AnExceptionEndsItsOwnCallAloneAndIsLoggedOnce) {
  for (const std::string how : {"at once", "after a wait", "before its coroutine"}) {
    SCOPED_TRACE(how);
    start();  // a well-behaved handler before the throwing one
    Inbox thrown;
    (void)session->add_handler(thrower(how, thrown));
    Inbox after;  // and one after it
    (void)session->add_handler([&after](Session&, const MessageCreate& event) -> asio::awaitable<void> {
      after.take(event);
      co_return;
    });
    FdCapture stderr_capture(2);
    MessageCreate event;
    event.message.content = "first";
    session->dispatch(event);
    event.message.content = "odd";
    session->dispatch(event);
    ASSERT_TRUE(thrown.wait_for(2));  // the later event reached the throwing handler again
    ASSERT_TRUE(inbox.wait_for(2));
    ASSERT_TRUE(after.wait_for(2));
    settle(*session);
    const std::string log = stderr_capture.finish();
    const std::string line = "() handler for MESSAGE_CREATE ended by an exception: ";
    EXPECT_EQ(count(log, "[DC0] session.cpp:"), 2u) << log;
    EXPECT_EQ(count(log, line + "broke on first\n"), 1u) << log;
    EXPECT_EQ(count(log, line + "unknown exception\n"), 1u) << log;
    EXPECT_EQ(inbox.contents, (std::vector<std::string>{"first", "odd"}));
    EXPECT_EQ(after.contents, (std::vector<std::string>{"first", "odd"}));
    session.reset();
    inbox.contents.clear();
  }
}

// The reload's hand-over: a reply already under way is waited for and its command left out; a
// command whose reply had not started, or starts once the hand-over began, is handed over; one
// whose handler returned is not. The sequence and session come from the gateway as they stand.
class HandOverTest : public ::testing::Test {
 protected:
  // Answers a POST after 50 ms; records each request it was given.
  class SlowTransport final : public http::HttpTransport {
   public:
    explicit SlowTransport(std::atomic<int>& seen) : seen_(seen) {}
    asio::awaitable<base::Result<http::HttpResponse>> perform(const http::HttpRequest&) override {
      ++seen_;
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      auto [ignored] = co_await timer.async_wait(base::kAsValues);
      (void)ignored;
      co_return fixtures::json_answer(200, R"({"id":"99","channel_id":"10","content":"ok"})");
    }

   private:
    std::atomic<int>& seen_;
  };

  void SetUp() override {
    session = std::make_unique<Session>(std::make_unique<SlowTransport>(seen), "http://127.0.0.1:1/api/v6/");
    session->add_handler([this](Session& s, const MessageCreate& event) -> asio::awaitable<void> {
      if (event.message.content != "quiet") co_await s.channel_message_send_discarding(event.message.channel_id, "ok");
      // A few turns of the loop between the answer and the handler's end, as any code after
      // the reply takes (and as a completion that is posted rather than run inline does).
      const asio::any_io_executor loop = co_await asio::this_coro::executor;
      for (int turn = 0; turn < 3; ++turn) co_await asio::post(loop, asio::use_awaitable);
      ++returned;
    });
  }

  static MessageCreate event(std::string id, std::string content) {
    MessageCreate e;
    e.message.id = std::move(id);
    e.message.channel_id = "10";
    e.message.content = std::move(content);
    return e;
  }

  void wait_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done());
  }

  std::atomic<int> seen{0};
  std::atomic<int> returned{0};
  std::unique_ptr<Session> session;
};

TEST_F(HandOverTest, ListsExactlyTheCommandsWhoseRepliesNeverLeft) {
  session->dispatch(event("1", "quiet"));  // returns without a reply
  session->dispatch(event("2", "t!about"));
  wait_until([&] { return seen.load() == 1 && returned.load() == 1; });  // 2's reply is under way
  std::promise<Handover> promise;
  std::future<Handover> done = promise.get_future();
  asio::co_spawn(session->executor(), session->hand_over(),
                 [&promise](std::exception_ptr, Handover handover) { promise.set_value(std::move(handover)); });
  session->dispatch(event("3", "t!help"));  // after the gate closed: its reply is held
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Handover handover = done.get();
  ASSERT_EQ(handover.unanswered.size(), 1u);
  EXPECT_EQ(handover.unanswered[0].id, "3");
  EXPECT_EQ(handover.unanswered[0].content, "t!help");
  EXPECT_EQ(seen.load(), 1);                 // only 2's reply ever reached the transport
  EXPECT_EQ(returned.load(), 2);             // 1, and 2 once its answer came
  EXPECT_TRUE(handover.session_id.empty());  // never connected: the next image identifies
  EXPECT_EQ(handover.seq, 0);
}

}  // namespace
}  // namespace discord
