#include "discord/gateway/socket.hpp"

#include "discord/gateway/socket_plain.hpp"
#include "discord/gateway/socket_tls.hpp"

namespace discord {

boost::asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> GatewaySocket::connect(
    GatewayEndpoint endpoint, std::chrono::milliseconds step_timeout) {
  if (endpoint.tls) co_return co_await gateway_socket_detail::connect_tls(endpoint, step_timeout);
  co_return co_await gateway_socket_detail::connect_plain(endpoint, step_timeout);
}

}  // namespace discord
