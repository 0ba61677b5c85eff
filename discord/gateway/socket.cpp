#include "discord/gateway/socket.hpp"

namespace discord {

// In gateway_socket_plain.cpp and gateway_socket_tls.cpp, which compile apart: each is heavy.
namespace gateway_socket_detail {
base::Result<std::unique_ptr<GatewaySocket>> connect_plain(const GatewayEndpoint& endpoint,
                                                           std::chrono::milliseconds timeout);
base::Result<std::unique_ptr<GatewaySocket>> connect_tls(const GatewayEndpoint& endpoint,
                                                         std::chrono::milliseconds timeout);
}  // namespace gateway_socket_detail

base::Result<std::unique_ptr<GatewaySocket>> GatewaySocket::connect(const GatewayEndpoint& endpoint,
                                                                    std::chrono::milliseconds step_timeout) {
  return endpoint.tls ? gateway_socket_detail::connect_tls(endpoint, step_timeout)
                      : gateway_socket_detail::connect_plain(endpoint, step_timeout);
}

}  // namespace discord
