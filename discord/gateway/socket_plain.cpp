#include "discord/gateway/socket_plain.hpp"

#include "discord/gateway/socket_beast.hpp"

namespace discord::gateway_socket_detail {

using PlainStream = websocket::stream<beast::tcp_stream>;

asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect_plain(http::RequestTarget endpoint,
                                                                            http::HostResolver& resolver,
                                                                            std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<BeastSocket<PlainStream>>(co_await asio::this_coro::executor);
  co_return co_await open_socket(std::move(socket), endpoint, resolver, timeout);
}

}  // namespace discord::gateway_socket_detail
