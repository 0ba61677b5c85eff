#pragma once
// A local TLS server for tests: 127.0.0.1 on a free port, with a throw-away self-signed
// certificate for 127.0.0.1 that only the test process trusts (its PEM file named through
// SSL_CERT_FILE before the client's TLS context is made). It answers every request with "hi"
// over kept-alive connections and counts handshakes and those that resumed a session.
// Threads: one accepting thread, and one thread per connection, all joined by the destructor.

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "throwaway_certificate.hpp"

namespace fixtures {

namespace tls_server_detail {
namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;

class LocalTlsServer {
 public:
  explicit LocalTlsServer(const ThrowAwayCertificate& certificate)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    SSL_CTX_use_certificate(tls_.native_handle(), certificate.cert);
    SSL_CTX_use_PrivateKey(tls_.native_handle(), certificate.key);
    accept_thread_ = std::thread([this] { accept(); });
  }
  ~LocalTlsServer() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);  // wakes accept()
    accept_thread_.join();
    for (auto& thread : connections_) thread.join();
  }

  std::string url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }
  int handshakes() const { return handshakes_; }
  int resumed() const { return resumed_; }

 private:
  void accept() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }
  void serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    ++handshakes_;
    if (SSL_session_reused(stream.native_handle())) ++resumed_;
    boost::beast::flat_buffer buffer;
    for (;;) {
      beast_http::request<beast_http::string_body> request;
      beast_http::read(stream, buffer, request, ec);
      if (ec) return;
      beast_http::response<beast_http::string_body> response(beast_http::status::ok, 11);
      response.body() = "hi";
      response.prepare_payload();
      beast_http::write(stream, response, ec);
      if (ec) return;
    }
  }

  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> resumed_{0};
  std::thread accept_thread_;
  std::vector<std::thread> connections_;  // accept thread only, until it has ended
};

}  // namespace tls_server_detail

using tls_server_detail::LocalTlsServer;

}  // namespace fixtures
