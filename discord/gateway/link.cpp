#include "discord/gateway/link.hpp"

#include <thread>

namespace discord {

GatewayLink::GatewayLink(std::unique_ptr<GatewaySocket> socket, std::string address)
    : socket_(std::move(socket)), address_(std::move(address)) {}

FrameRead GatewayLink::read_opening_frame() { return decode(socket_->read_within(kGatewayStepTimeout)); }

FrameRead GatewayLink::read_frame() { return decode(socket_->read()); }

FrameRead GatewayLink::decode(base::Result<GatewaySocket::Received> received) {
  FrameRead read;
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

base::Result<> GatewayLink::send(std::string_view text) {
  std::lock_guard lock(write_mutex_);
  if (stopping()) return base::fail("the connection is closing");
  return socket_->write(text);
}

void GatewayLink::close_gracefully(int code, std::chrono::milliseconds pause) {
  std::lock_guard lock(write_mutex_);
  socket_->send_close(code);
  std::this_thread::sleep_for(pause);
  socket_->shut();
}

void GatewayLink::drop() {
  stop();
  socket_->shut();
}

void GatewayLink::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
  }
  stop_cv_.notify_all();
}

bool GatewayLink::stopping() {
  std::lock_guard lock(stop_mutex_);
  return stopped_;
}

bool GatewayLink::wait_for_stop(std::chrono::milliseconds period) {
  std::unique_lock lock(stop_mutex_);
  return stop_cv_.wait_for(lock, period, [this] { return stopped_; });
}

}  // namespace discord
