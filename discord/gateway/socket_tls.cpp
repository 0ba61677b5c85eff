#include "discord/gateway/socket_tls.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "discord/gateway/socket_beast.hpp"

namespace discord::gateway_socket_detail {

namespace {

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
  co_return co_await open_socket(std::move(socket), endpoint, resolver, timeout);
}

}  // namespace discord::gateway_socket_detail
