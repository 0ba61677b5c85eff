#include "discord/gateway/link.hpp"

#include <thread>

namespace discord {

GatewayLink::GatewayLink(std::unique_ptr<GatewaySocket> socket, std::string address)
    : socket_(std::move(socket)), address_(std::move(address)) {}

GatewayLink::ReadFrame GatewayLink::read_frame() {
  auto received = socket_->read_within(kGatewayStepTimeout);
  if (!received) return std::unexpected(received.error());
  return decoder_.decode(received->binary, received->data);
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
