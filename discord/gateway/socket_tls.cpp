#include "discord/gateway/socket_tls.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "discord/gateway/socket_beast.hpp"

namespace discord::gateway_socket_detail {

namespace {

namespace ssl = asio::ssl;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// TLS stream sockets need their context to outlive them: a base, so it goes after the stream.
struct TlsContextHold {
  std::shared_ptr<http::TlsClientContext> tls;
};

class TlsSocket : private TlsContextHold, public BeastSocket<TlsStream> {
 public:
  TlsSocket(const asio::any_io_executor& executor, std::shared_ptr<http::TlsClientContext> context)
      : TlsContextHold{std::move(context)}, BeastSocket<TlsStream>(executor, tls->context()) {}
};

}  // namespace

asio::awaitable<base::Result<std::unique_ptr<GatewaySocket>>> connect_tls(http::RequestTarget endpoint,
                                                                          http::HostResolver& resolver,
                                                                          std::shared_ptr<http::TlsClientContext> tls,
                                                                          std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<TlsSocket>(co_await asio::this_coro::executor, std::move(tls));
  auto& tls_layer = socket->ws().next_layer();
  if (auto expected = http::expect_server(tls_layer, endpoint.origin.host); !expected) {
    co_return std::unexpected(expected.error());
  }
  auto connected = co_await connect_tcp(beast::get_lowest_layer(socket->ws()), endpoint, resolver, timeout);
  if (!connected) co_return std::unexpected(connected.error());
  beast::get_lowest_layer(socket->ws()).expires_after(timeout);
  auto [shaken] = co_await tls_layer.async_handshake(ssl::stream_base::client, base::kAsValues);
  if (shaken) co_return base::fail(step_error("tls handshake", shaken));
  auto upgraded = co_await upgrade(*socket, endpoint);
  if (!upgraded) co_return std::unexpected(upgraded.error());
  co_return std::unique_ptr<GatewaySocket>(std::move(socket));
}

}  // namespace discord::gateway_socket_detail
