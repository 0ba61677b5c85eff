#pragma once
// The one way to a server, for REST's connections, the feed's fetch and the gateway's socket:
// the host looked up through the loop's shared look-ups (an address is not), a TCP connect to
// its addresses (a failed one drops them, so the next opening asks again), a proxy's CONNECT
// tunnel where one is given, and over TLS the server named in the handshake (SNI) and its
// certificate checked against the trusted CAs and the host name.
//
// Each step fails in the same words whoever asked: "resolve <host>: <reason>", "connect
// <host>:<port>: <reason>", "proxy CONNECT <host>:<port>: <reason>" (or "...: HTTP <status
// line>" for a refused tunnel), "tls server name: <host>", "tls handshake: <reason>". Which
// step failed and the error's kind are what callers decide on: kNotFound (no such host),
// kRefused (the connect; the proxy's status in `code`), kTimedOut, kCancelled (the look-up's
// timer cancelled), kPeerClosed (the proxy hung up before its answer), kBadAnswer (a tunnel's
// answer that is not HTTP, a failed TLS handshake), kUntrusted (the certificate refused).
//
// Executor: the stream's, which must be the loop that owns the resolver and the TLS context.

#include <chrono>
#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "base/error.hpp"
#include "http/host_resolver.hpp"
#include "http/request_target.hpp"
#include "http/tls_client_context.hpp"

namespace http {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// How long the steps may take: each at most `step` (the gateway's), else all of them together
// until `deadline` (a REST attempt's); neither given, as long as they take (the feed's fetch).
struct ConnectTime {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds step{0};
};

// Where the connection goes on its way: straight to the server, or through a CONNECT proxy.
struct ConnectVia {
  const Origin* proxy = nullptr;  // the proxy (plain http); nullptr: straight
  std::string_view user_agent{};  // the CONNECT request's User-Agent; none when empty
};

enum class ConnectStep { kLookUp, kConnect, kTunnel, kTls };

struct ConnectFailure {
  ConnectStep step;
  base::Error error;
};

using Connected = std::expected<void, ConnectFailure>;

// A plain connection to `to` on `stream`. The look-up waits on `lookup_wait`, which the caller
// may cancel to end it.
boost::asio::awaitable<Connected> connect(boost::beast::tcp_stream& stream, const Origin& to, HostResolver& resolver,
                                          boost::asio::steady_timer& lookup_wait, ConnectTime time);

// A TLS connection to `to` on `stream` (made with the loop's TlsClientContext), through `via`
// when it names a proxy; `slot`, when given, offers the origin's last session and keeps the
// new ones.
boost::asio::awaitable<Connected> connect(TlsStream& stream, const Origin& to, HostResolver& resolver,
                                          boost::asio::steady_timer& lookup_wait, ConnectTime time, ConnectVia via = {},
                                          TlsSessionSlot* slot = nullptr);

}  // namespace http
