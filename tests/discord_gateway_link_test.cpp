// A gateway link's writers over a socket whose writes take several turns of the loop: each
// frame goes out whole, in the order its writer asked, and a close frame asked for last comes
// after them all.

#include "discord/gateway/link.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace discord {
namespace {

namespace asio = boost::asio;

// Writes that suspend between their first and last byte, as a socket's do when the peer reads
// slowly; it notes where each write begins and ends.
class SlowSocket final : public GatewaySocket {
 public:
  explicit SlowSocket(std::vector<std::string>& wire) : wire_(wire) {}

  asio::awaitable<base::Result<Received>> read(std::optional<std::chrono::milliseconds>) override {
    co_return base::fail("no reads here");
  }
  asio::awaitable<base::Result<>> write(std::string_view text) override {
    const std::string frame(text);
    wire_.push_back("<" + frame);
    for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    wire_.push_back(frame + ">");
    co_return base::Result<>{};
  }
  void send_close(int code) override { wire_.push_back("close " + std::to_string(code)); }
  void shut() override {}

 private:
  std::vector<std::string>& wire_;
};

TEST(GatewayLink, WritersTakeTurnsInTheOrderTheyAskedAndTheCloseFrameComesLast) {
  asio::io_context io{1};
  std::vector<std::string> wire;
  GatewayLink link(real_clock(), std::make_unique<SlowSocket>(wire), "ws://127.0.0.1:1");
  std::vector<std::string> results;
  auto send = [&](std::string text) -> asio::awaitable<void> {
    base::Result<> sent = co_await link.send(text);
    results.push_back(text + (sent ? " sent" : " " + sent.error().text));
  };
  asio::co_spawn(io, send("identify"), asio::detached);
  asio::co_spawn(io, send("beat"), asio::detached);
  asio::co_spawn(io, send("status"), asio::detached);
  asio::co_spawn(io, link.close_gracefully(1000, std::chrono::milliseconds(0)), asio::detached);
  io.run();
  EXPECT_EQ(wire,
            (std::vector<std::string>{"<identify", "identify>", "<beat", "beat>", "<status", "status>", "close 1000"}));
  EXPECT_EQ(results, (std::vector<std::string>{"identify sent", "beat sent", "status sent"}));
}

}  // namespace
}  // namespace discord
