#pragma once
// Opening a plain gateway socket: a file of its own, as each kind of Beast stream is slow to
// compile.

#include <chrono>
#include <memory>

#include "base/error.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/gateway/url.hpp"

namespace discord::gateway_socket_detail {

// ws: plain TCP, for local stand-ins of the gateway. Connects, upgrades and starts the
// socket's I/O thread, each step within `timeout`.
base::Result<std::unique_ptr<GatewaySocket>> connect_plain(const GatewayEndpoint& endpoint,
                                                           std::chrono::milliseconds timeout);

}  // namespace discord::gateway_socket_detail
