#include "discord/gateway/socket_plain.hpp"

#include "discord/gateway/socket_beast.hpp"

namespace discord::gateway_socket_detail {

using PlainStream = websocket::stream<beast::tcp_stream>;

asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect_plain(http::RequestTarget endpoint,
                                                                            http::HostResolver& resolver,
                                                                            std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<BeastSocket<PlainStream>>(co_await asio::this_coro::executor);
  base::Result<> reached = co_await reach(socket->ws().next_layer(), endpoint, resolver, timeout);
  if (!reached) co_return std::unexpected(std::move(reached.error()));
  if (auto upgraded = co_await upgrade(*socket, endpoint); !upgraded) co_return std::unexpected(upgraded.error());
  co_return std::unique_ptr<GatewaySocket>(std::move(socket));
}

}  // namespace discord::gateway_socket_detail
