// The reload's gate: while open every request passes; once closed a request that has not started
// is held for good, those under way finish, and drained() ends with the last of them.

#include "http/gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/as_values.hpp"
#include "loop_run.hpp"

namespace http {
namespace {

namespace asio = boost::asio;

// Answers each request after `delay`, counting those it was given.
class SlowTransport final : public HttpTransport {
 public:
  explicit SlowTransport(std::chrono::milliseconds delay, int& seen) : delay_(delay), seen_(seen) {}
  asio::awaitable<base::Result<HttpResponse>> perform(const HttpRequest&) override {
    ++seen_;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay_);
    auto [ignored] = co_await timer.async_wait(base::kAsValues);
    (void)ignored;
    HttpResponse response;
    response.status = 200;
    co_return response;
  }

 private:
  std::chrono::milliseconds delay_;
  int& seen_;
};

struct GateTest : ::testing::Test {
  asio::io_context io;
  int seen = 0;
  GatedTransport gate{std::make_unique<SlowTransport>(std::chrono::milliseconds(30), seen), io.get_executor()};
  int answered = 0;
  HttpRequest request{
      .method = "POST", .url = "http://127.0.0.1:1/x", .headers = {}, .body = {}, .origin = {}, .target = {}};

  void send() {
    asio::co_spawn(
        io,
        [this]() -> asio::awaitable<void> {
          base::Result<HttpResponse> response = co_await gate.perform(request);
          if (response) ++answered;
        },
        asio::detached);
  }
};

TEST_F(GateTest, ClosedGateHoldsNewRequestsAndDrainsThoseUnderWay) {
  send();
  send();
  fixtures::run_ready(io);
  EXPECT_EQ(gate.under_way(), 2);
  gate.close();
  send();  // held: it never reaches the transport
  bool drained = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await gate.drained();
        drained = true;
        // Everything under way had its answer by then.
        EXPECT_EQ(answered, 2);
      },
      asio::detached);
  fixtures::run_ready(io);
  EXPECT_FALSE(drained);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!drained && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(drained);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(gate.under_way(), 0);
  // The held one stays held.
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(answered, 2);
}

TEST_F(GateTest, DrainedWaitsForTheCloseAndEndsAtOnceWhenNothingIsUnderWay) {
  bool drained = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await gate.drained();
        drained = true;
      },
      asio::detached);
  fixtures::run_ready(io);
  EXPECT_FALSE(drained);  // still open: requests may yet start
  gate.close();
  fixtures::run_ready(io);
  EXPECT_TRUE(drained);
}

TEST_F(GateTest, OpenGatePassesEveryRequest) {
  for (int i = 0; i < 5; ++i) send();
  io.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(answered, 5);
  EXPECT_FALSE(gate.closed());
}

}  // namespace
}  // namespace http
