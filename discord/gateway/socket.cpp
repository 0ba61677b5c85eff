#include "discord/gateway/socket.hpp"

#include "discord/gateway/socket_plain.hpp"
#include "discord/gateway/socket_tls.hpp"

namespace discord {

boost::asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> GatewaySocket::connect(
    http::RequestTarget endpoint, const http::HttpClientShared& shared, std::chrono::milliseconds step_timeout) {
  if (endpoint.origin.tls) {
    if (!shared.tls) co_return std::unexpected(shared.tls.error());
    co_return co_await gateway_socket_detail::connect_tls(endpoint, *shared.resolver, *shared.tls, step_timeout);
  }
  co_return co_await gateway_socket_detail::connect_plain(endpoint, *shared.resolver, step_timeout);
}

}  // namespace discord
