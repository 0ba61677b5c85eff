#include "discord/gateway/socket.hpp"

#include "discord/gateway/socket_plain.hpp"
#include "discord/gateway/socket_tls.hpp"

namespace discord {

base::Result<std::unique_ptr<GatewaySocket>> GatewaySocket::connect(const GatewayEndpoint& endpoint,
                                                                    std::chrono::milliseconds step_timeout) {
  return endpoint.tls ? gateway_socket_detail::connect_tls(endpoint, step_timeout)
                      : gateway_socket_detail::connect_plain(endpoint, step_timeout);
}

}  // namespace discord
