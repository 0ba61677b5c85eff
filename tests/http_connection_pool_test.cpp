// The pool of one origin's connections: the most recently used idle one first, new ones up to the
// cap, then a first-come queue that a cancelled or destroyed waiter leaves; only so many kept
// idle. Runs the pool on the test's own loop, with connections opened to a local server.

#include "http/connection_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_connection.hpp"
#include "http/request_target.hpp"
#include "local_http_server.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Connection = std::unique_ptr<HttpConnection>;

Deadline within(std::chrono::milliseconds limit) {
  const SteadyTime now = std::chrono::steady_clock::now();
  return {.start = now, .at = now + limit};
}

class ConnectionPoolTest : public ::testing::Test {
 protected:
  ConnectionPoolTest() : pool_(io_.get_executor(), origin(), resolver_, nullptr, 2, 2) {}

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
  asio::awaitable<Connection> take(ConnectionPool& pool) {
    auto taken = co_await pool.acquire();
    EXPECT_TRUE(taken) << taken.error().text;
    if (!taken) co_return nullptr;
    Connection connection = std::move(*taken);
    if (!connection->is_open()) {
      base::Result<> opened = co_await connection->open(within(5s));
      EXPECT_TRUE(opened) << opened.error().text;
    }
    co_return connection;
  }
  asio::awaitable<Connection> take() { return take(pool_); }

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

TEST_F(ConnectionPoolTest, BeyondTheCapRequestsWaitInOrderOfArrival) {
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
    EXPECT_EQ(pool_.connections(), 2u);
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

TEST_F(ConnectionPoolTest, AWaiterCancelledOrDestroyedWhileQueuedLeavesTheQueue) {
  using namespace asio::experimental::awaitable_operators;
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    // Given up by its coroutine: the wait ends with an error and takes nothing.
    asio::steady_timer patience(io_, 20ms);
    auto outcome = co_await (pool_.acquire() || patience.async_wait(asio::use_awaitable));
    EXPECT_EQ(outcome.index(), 1u);
    EXPECT_EQ(pool_.waiting(), 0u);
    {
      // Destroyed with its loop while it waits.
      asio::io_context other;
      asio::co_spawn(
          other,
          [&]() -> asio::awaitable<void> {
            co_await pool_.acquire();
            ADD_FAILURE() << "a waiter whose loop is gone was served";
          },
          asio::detached);
      other.poll();
      EXPECT_EQ(pool_.waiting(), 1u);
    }
    EXPECT_EQ(pool_.waiting(), 0u);
    // Neither took what is handed back now.
    pool_.release(std::move(a), true);
    pool_.release(std::move(b), true);
    EXPECT_EQ(pool_.idle(), 2u);
  });
}

// A wait its coroutine gives up ends as every cancelled wait does, not as the pool's closing:
// the transport is still there for the next request.
TEST_F(ConnectionPoolTest, AWaitEndsCancelledWhenItsCoroutineIsCancelled) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    asio::cancellation_signal cancel;
    std::optional<base::Error> waited;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto taken = co_await pool_.acquire();
          if (!taken) waited = taken.error();
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    co_await pause(10ms);
    cancel.emit(asio::cancellation_type::terminal);
    co_await pause(10ms);
    EXPECT_EQ(waited.value_or(base::Error{"served"}).kind, base::ErrorKind::kCancelled);
    EXPECT_EQ(waited.value_or(base::Error{"served"}).text, "cancelled");
    EXPECT_EQ(pool_.waiting(), 0u);
    pool_.release(std::move(a), true);
    pool_.release(std::move(b), true);
    Connection again = co_await take();
    EXPECT_TRUE(again);
    pool_.release(std::move(again), true);  // every lent connection comes back before the pool goes
  });
}

// A connection handed to a waiter whose loop is torn down before it took it is not lost: it goes
// to the next waiter, or back to the idle ones when nobody waits.
TEST_F(ConnectionPoolTest, AConnectionHandedToAWaiterTornDownBeforeItRanGoesOn) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    HttpConnection* handed = a.get();
    Connection next;
    for (bool another_waits : {true, false}) {
      SCOPED_TRACE(another_waits);
      {
        asio::io_context doomed;
        asio::co_spawn(
            doomed,
            [&]() -> asio::awaitable<void> {
              co_await pool_.acquire();
              ADD_FAILURE() << "a waiter whose loop is gone was served";
            },
            asio::detached);
        doomed.poll();
        if (another_waits) {
          asio::co_spawn(
              io_, [&]() -> asio::awaitable<void> { next = co_await take(); }, asio::detached);
          co_await pause(5ms);
        }
        EXPECT_EQ(pool_.waiting(), another_waits ? 2u : 1u);
        pool_.release(std::move(a), true);  // to the doomed waiter, which never runs again
      }
      co_await pause(5ms);
      EXPECT_EQ(pool_.waiting(), 0u);
      if (another_waits) {
        EXPECT_EQ(next.get(), handed);
        a = std::move(next);
      } else {
        EXPECT_EQ(pool_.idle(), 1u);
      }
    }
    EXPECT_EQ(pool_.connections(), 2u);
    pool_.release(std::move(b), true);
  });
}

// Beyond the kept few, a burst's connections stay idle a while, for the next burst, and are
// then closed by the sweep, the oldest first.
TEST_F(ConnectionPoolTest, OnlySoManyStayIdleTheSurplusClosedAfterAWhileOldestFirst) {
  ConnectionPool pool(io_.get_executor(), origin(), resolver_, nullptr, 4, 2, 50ms);
  run([&]() -> asio::awaitable<void> {
    std::vector<Connection> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(co_await take(pool));
    HttpConnection* third = taken[2].get();
    HttpConnection* fourth = taken[3].get();
    for (Connection& connection : taken) {
      pool.release(std::move(connection), true);
      co_await pause(2ms);  // each handed back a little after the one before
    }
    EXPECT_EQ(pool.idle(), 4u);  // a while longer: the next burst may want them
    co_await pause(150ms);
    EXPECT_EQ(pool.idle(), 2u);
    EXPECT_EQ(pool.connections(), 2u);
    Connection newest = co_await take(pool);
    Connection older = co_await take(pool);
    EXPECT_EQ(newest.get(), fourth);
    EXPECT_EQ(older.get(), third);
    pool.release(std::move(newest), true);
    pool.release(std::move(older), true);
  });
}

TEST_F(ConnectionPoolTest, AFreshConnectionIsNeverAnIdleOne) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    pool_.release(std::move(a), true);
    // At the cap, the idle one's place goes to the new one.
    auto fresh = co_await pool_.acquire(true);
    EXPECT_TRUE(fresh && !(*fresh)->is_open());
    EXPECT_EQ(pool_.connections(), 2u);
    EXPECT_EQ(pool_.idle(), 0u);
    // A waiter for a fresh one handed a kept one gets a new one instead.
    std::string got;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto waited = co_await pool_.acquire(true);
          got = !waited ? waited.error().text : (*waited)->is_open() ? "a kept one" : "a new one";
          if (waited) pool_.release(std::move(*waited), false);
        },
        asio::detached);
    co_await pause(10ms);
    pool_.release(std::move(b), true);
    co_await pause(10ms);
    EXPECT_EQ(got, "a new one");
    if (fresh) pool_.release(std::move(*fresh), false);
    EXPECT_EQ(pool_.connections(), 0u);
  });
}

TEST_F(ConnectionPoolTest, ClosingFailsTheWaitingAndEveryLaterRequest) {
  run([&]() -> asio::awaitable<void> {
    Connection a = co_await take();
    Connection b = co_await take();
    std::optional<base::Error> waited;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          auto taken = co_await pool_.acquire();
          if (!taken) waited = taken.error();
        },
        asio::detached);
    co_await pause(10ms);
    pool_.close();
    co_await pause(10ms);
    EXPECT_EQ(waited.value_or(base::Error{"served"}).text, "transport closed");
    EXPECT_EQ(waited.value_or(base::Error{"served"}).kind, base::ErrorKind::kClosed);
    auto later = co_await pool_.acquire();
    EXPECT_FALSE(later);
    EXPECT_EQ(later ? base::ErrorKind::kOther : later.error().kind, base::ErrorKind::kClosed);
    pool_.release(std::move(a), true);
    pool_.release(std::move(b), true);
    EXPECT_EQ(pool_.connections(), 0u);
  });
}

}  // namespace
}  // namespace http
