#include "discord/gateway/socket_plain.hpp"

#include "discord/gateway/socket_beast.hpp"

namespace discord::gateway_socket_detail {

using PlainStream = websocket::stream<beast::tcp_stream>;

base::Result<std::unique_ptr<GatewaySocket>> connect_plain(const GatewayEndpoint& endpoint,
                                                           std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<BeastSocket<PlainStream>>();
  if (auto connected = connect_tcp(*socket, endpoint, timeout); !connected) return std::unexpected(connected.error());
  if (auto upgraded = upgrade(*socket, endpoint); !upgraded) return std::unexpected(upgraded.error());
  socket->start_io_thread();
  return socket;
}

}  // namespace discord::gateway_socket_detail
