#include "discord/gateway/link.hpp"

// How every coroutine here (and in the whole tree) awaits, because g++ 12 compiles three shapes
// wrongly:
//   - a co_await inside the parentheses of an if, while, for or switch, the init-statement too
//     (`if (auto sent = co_await link.send(text); !sent)`): it takes the wrong branch or crashes;
//   - a co_await in any operand of &&, || or ?: (`ok && co_await f()`, `c ? co_await f() : g`):
//     the same;
//   - a lambda written inside a co_await's operand (`co_await run([&] { ... })`): the temporary
//     is destroyed twice.
// So the awaited value goes into a named local first, and the condition or the operator reads
// the local; a lambda is named before it is awaited with. `co_await (a || b)` of Asio's
// awaitable operators is fine: the co_await is outside the operator. scripts/lint-coroutines
// finds the three shapes, and `scripts/format --check` runs it.

namespace discord {

namespace asio = boost::asio;

GatewayLink::GatewayLink(Clock& clock, std::unique_ptr<GatewaySocket> socket, std::string address,
                         GatewayCompression compression)
    : socket_(std::move(socket)),
      address_(std::move(address)),
      decoder_(Inflater::kDefaultPieceSize, FrameLimits{}, compression, MessageReading::kWhileParsing),
      stop_timer_(clock) {}

asio::awaitable<FrameRead> GatewayLink::read_opening_frame() {
  for (;;) {
    base::Result<GatewaySocket::Received> received =
        co_await socket_->read(std::chrono::milliseconds(kGatewayStepTimeout));
    std::optional<FrameRead> read = decode(std::move(received));
    if (read) co_return std::move(*read);
  }
}

asio::awaitable<FrameRead> GatewayLink::read_frame() {
  for (;;) {
    base::Result<GatewaySocket::Received> received = co_await socket_->read(std::nullopt);
    std::optional<FrameRead> read = decode(std::move(received));
    if (read) co_return std::move(*read);
  }
}

std::optional<FrameRead> GatewayLink::decode(base::Result<GatewaySocket::Received> received) {
  FrameRead read;
  close_code_ = received ? 0 : close_code_of(received.error());
  if (!received) {
    read.kind = FrameRead::Kind::kLost;
    read.lost = std::move(received.error());
  } else if (auto frame = decoder_.decode(received->binary, received->data); !frame) {
    if (frame.error().failure == FrameFailure::kIncomplete) return std::nullopt;
    read.kind = FrameRead::Kind::kUndecodable;
    read.undecodable = std::move(frame.error());
    // Not drop(): the reader must still see the loss and reconnect.
    if (decoder_.broken()) socket_->shut();
  } else {
    read.kind = FrameRead::Kind::kFrame;
    read.frame = *frame;
  }
  return read;
}

asio::awaitable<base::Result<>> GatewayLink::send(std::string text) {
  const base::AsyncLock::Held turn = co_await writers_.lock();
  // Not as a conditional expression (see the top of this file).
  base::Result<> sent = base::fail("the connection is closing");
  if (!stopping()) sent = co_await socket_->write(text);
  co_return sent;
}

asio::awaitable<void> GatewayLink::close_gracefully(int code, std::chrono::milliseconds pause) {
  const base::AsyncLock::Held turn = co_await writers_.lock();
  socket_->send_close(code);
  Clock& clock = stop_timer_.clock();
  co_await clock.sleep_until(clock.now() + pause);
  socket_->shut();
}

void GatewayLink::drop() {
  stop();
  socket_->shut();
}

void GatewayLink::stop() {
  stopped_ = true;
  stop_timer_.cancel();
}

asio::awaitable<bool> GatewayLink::wait_for_stop(std::chrono::milliseconds period) {
  if (stopped_) co_return true;
  (void)co_await stop_timer_.wait_for(period);
  co_return stopped_;
}

}  // namespace discord
