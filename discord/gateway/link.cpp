#include "discord/gateway/link.hpp"

namespace discord {

namespace asio = boost::asio;

GatewayLink::GatewayLink(Clock& clock, std::unique_ptr<GatewaySocket> socket, std::string address)
    : socket_(std::move(socket)), address_(std::move(address)), stop_timer_(clock) {}

asio::awaitable<FrameRead> GatewayLink::read_opening_frame() {
  co_return decode(co_await socket_->read(std::chrono::milliseconds(kGatewayStepTimeout)));
}

asio::awaitable<FrameRead> GatewayLink::read_frame() { co_return decode(co_await socket_->read(std::nullopt)); }

FrameRead GatewayLink::decode(base::Result<GatewaySocket::Received> received) {
  FrameRead read;
  close_code_ = received ? 0 : close_code_of(received.error());
  if (!received) {
    read.kind = FrameRead::Kind::kLost;
    read.lost = std::move(received.error());
  } else if (auto frame = decoder_.decode(received->binary, received->data); !frame) {
    read.kind = FrameRead::Kind::kUndecodable;
    read.undecodable = std::move(frame.error());
  } else {
    read.kind = FrameRead::Kind::kFrame;
    read.frame = *frame;
  }
  return read;
}

asio::awaitable<base::Result<>> GatewayLink::send(std::string text) {
  const base::AsyncLock::Held turn = co_await writers_.lock();
  // Not as a conditional expression: g++ 12 mishandles co_await inside one.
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
