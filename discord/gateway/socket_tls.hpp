#pragma once
// Opening a TLS gateway socket: a file of its own, as each kind of Beast stream is slow to
// compile.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "discord/gateway/socket.hpp"
#include "http/host_resolver.hpp"
#include "http/request_target.hpp"
#include "http/tls_client_context.hpp"

namespace discord::gateway_socket_detail {

// wss: TLS with SNI, the certificate store of `tls` (which the socket keeps alive) and host-name
// verification. Resolves through `resolver`, connects, upgrades on the calling coroutine's
// executor, each step within `timeout`.
boost::asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect_tls(
    http::RequestTarget endpoint, http::HostResolver& resolver, std::shared_ptr<http::TlsClientContext> tls,
    std::chrono::milliseconds timeout);

}  // namespace discord::gateway_socket_detail
