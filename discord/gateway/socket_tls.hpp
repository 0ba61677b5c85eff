#pragma once
// Opening a TLS gateway socket: a file of its own, as each kind of Beast stream is slow to
// compile.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/gateway/socket.hpp"
#include "discord/gateway/url.hpp"

namespace discord::gateway_socket_detail {

// wss: TLS with SNI, the system's certificate store and host-name verification. Connects,
// upgrades on the calling coroutine's executor, each step within `timeout`.
boost::asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect_tls(GatewayEndpoint endpoint,
                                                                                 std::chrono::milliseconds timeout);

}  // namespace discord::gateway_socket_detail
