// The pool of one origin's connections: the most recently used idle one first, new ones up to the
// bound, then a first-come queue whose wait counts against each request's deadline. Runs the pool
// on the test's own loop, with connections opened to a local server.

#include "discord/rest/connection_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "discord/rest/http_connection.hpp"
#include "discord/rest/request_target.hpp"
#include "local_http_server.hpp"

namespace discord {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Connection = std::unique_ptr<HttpConnection>;

Deadline within(std::chrono::milliseconds limit) {
  const SteadyTime now = std::chrono::steady_clock::now();
  return {.asked = now, .at = now + limit};
}

class ConnectionPoolTest : public ::testing::Test {
 protected:
  ConnectionPoolTest() : pool_(io_.get_executor(), origin(), resolver_, nullptr, 2) {}

  Origin origin() const { return {.tls = false, .host = "127.0.0.1", .port = std::to_string(server_.port())}; }

  // Runs `body` on the loop until everything it started has ended.
  template <class Body>
  void run(Body body) {
    asio::co_spawn(io_, body(), [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
    io_.run();
    io_.restart();
  }

  // A connection from the pool, opened when it is new.
  asio::awaitable<Connection> take(Deadline deadline = within(5s)) {
    auto taken = co_await pool_.acquire(deadline);
    EXPECT_TRUE(taken) << taken.error().text;
    if (!taken) co_return nullptr;
    Connection connection = std::move(*taken);
    if (!connection->is_open()) {
      base::Result<> opened = co_await connection->open(deadline);
      EXPECT_TRUE(opened) << opened.error().text;
    }
    co_return connection;
  }

  asio::awaitable<void> pause(std::chrono::milliseconds length) {
    asio::steady_timer timer(io_, length);
    co_await timer.async_wait(asio::use_awaitable);
  }

  fixtures::LocalHttpServer server_;
  asio::io_context io_;
  HostResolver resolver_{io_.get_executor()};
  ConnectionPool pool_;
};

TEST_F(ConnectionPoolTest, HandsOutTheMostRecentlyUsedIdleConnectionFirst) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    HttpConnection* first = a.get();
    HttpConnection* second = b.get();
    pool_.release(std::move(a), true);
    pool_.release(std::move(b), true);
    EXPECT_EQ(pool_.idle(), 2u);
    Connection again = co_await take();
    EXPECT_EQ(again.get(), second);
    Connection older = co_await take();
    EXPECT_EQ(older.get(), first);
    pool_.release(std::move(again), true);
    pool_.release(std::move(older), true);
    co_await pause(20ms);  // the server counts its accepts on a thread of its own
    EXPECT_EQ(server_.connections(), 2);
  });
}

TEST_F(ConnectionPoolTest, AnIdleConnectionTheServerClosedIsReplaced) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    pool_.release(std::move(a), true);
    co_await pause(20ms);  // accepted by the server, which closes only what it knows
    server_.close_idle_connections();
    co_await pause(50ms);  // the server's end reaches the client's socket
    Connection b = co_await take();
    EXPECT_TRUE(b->is_open());
    EXPECT_EQ(pool_.connections(), 1u);
    pool_.release(std::move(b), true);
    co_await pause(20ms);
    EXPECT_EQ(server_.connections(), 2);
  });
}

TEST_F(ConnectionPoolTest, BeyondTheBoundRequestsWaitInOrderOfArrival) {
  std::vector<int> served;
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    for (int waiter = 1; waiter <= 3; ++waiter) {
      asio::co_spawn(
          io_,
          [&, waiter]() -> asio::awaitable<void> {
            Connection c = co_await take();
            served.push_back(waiter);
            co_await pause(5ms);
            pool_.release(std::move(c), true);
          },
          asio::detached);
    }
    co_await pause(20ms);
    EXPECT_EQ(pool_.waiting(), 3u);
    EXPECT_TRUE(served.empty());
    pool_.release(std::move(a), true);
    // A connection handed back unfit still frees its place: the next waiter opens a new one.
    pool_.release(std::move(b), false);
    co_await pause(50ms);
    EXPECT_EQ(server_.connections(), 3);
  });
  EXPECT_EQ(served, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pool_.connections(), 2u);
}

TEST_F(ConnectionPoolTest, TheWaitForAConnectionCountsAgainstTheDeadline) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    // Asked 300 ms ago with 500 ms to live: 200 ms of waiting are left.
    const SteadyTime asked = std::chrono::steady_clock::now() - 300ms;
    const Deadline deadline{.asked = asked, .at = asked + 500ms};
    const SteadyTime start = std::chrono::steady_clock::now();
    auto taken = co_await pool_.acquire(deadline);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(taken);
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 400ms);
    const std::string text = taken ? "" : taken.error().text;
    EXPECT_TRUE(text.starts_with("Operation timed out after 5")) << text;
    EXPECT_TRUE(text.ends_with(" milliseconds with 0 bytes received")) << text;
    EXPECT_EQ(pool_.waiting(), 0u);
    pool_.release(std::move(a), true);
    pool_.release(std::move(b), true);
  });
}

TEST_F(ConnectionPoolTest, ClosingFailsTheWaitingAndEveryLaterRequest) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    std::string waited;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto taken = co_await pool_.acquire(within(5s));
          waited = taken ? "a connection" : taken.error().text;
        },
        asio::detached);
    co_await pause(10ms);
    pool_.close();
    co_await pause(10ms);
    EXPECT_EQ(waited, "transport closed");
    auto later = co_await pool_.acquire(within(5s));
    EXPECT_FALSE(later);
    pool_.release(std::move(a), true);
    pool_.release(std::move(b), true);
    EXPECT_EQ(pool_.connections(), 0u);
  });
}

}  // namespace
}  // namespace discord
