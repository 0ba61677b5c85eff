#pragma once
// Opening a plain gateway socket: a file of its own, as each kind of Beast stream is slow to
// compile.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/gateway/socket.hpp"
#include "http/host_resolver.hpp"
#include "http/request_target.hpp"

namespace discord::gateway_socket_detail {

// ws: plain TCP, for local stand-ins of the gateway. Resolves through `resolver`, connects,
// upgrades on the calling coroutine's executor, each step within `timeout`.
boost::asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect_plain(http::RequestTarget endpoint,
                                                                                   http::HostResolver& resolver,
                                                                                   std::chrono::milliseconds timeout);

}  // namespace discord::gateway_socket_detail
