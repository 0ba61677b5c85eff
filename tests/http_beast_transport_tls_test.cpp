// The Beast transport over TLS against a local TLS server whose throw-away certificate only this
// process trusts (through SSL_CERT_FILE): the answer comes through, the server's name is
// checked, and new connections resume the session an earlier one got.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/beast_transport.hpp"
#include "http_loop_transport.hpp"
#include "temp_dir.hpp"
#include "throwaway_certificate.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using fixtures::ThrowAwayCertificate;

// Answers every request with "hi" over kept-alive TLS connections, one thread per connection;
// counts handshakes and those that resumed a session.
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

using fixtures::get;

TEST(BeastTransportTls, AnswersComeThroughAndLaterConnectionsResumeTheSession) {
  fixtures::TempDir dir;
  const std::string pem = (dir.path() / "ca.pem").string();
  ThrowAwayCertificate certificate(pem);
  ::setenv("SSL_CERT_FILE", pem.c_str(), 1);  // read when the transport makes its TLS context
  LocalTlsServer server(certificate);
  {
    fixtures::LoopTransport transport;
    auto first = transport.perform(get(server.url()));
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->status_line, "200 OK");
    EXPECT_EQ(first->body, "hi");
    // A burst that needs more connections: each new one offers the session the first one got.
    std::vector<std::thread> callers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        for (int j = 0; j < 5; ++j) {
          if (transport.perform(get(server.url()))) ++answered;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(answered, 40);
    EXPECT_GT(server.handshakes(), 1);
    // The first is full; the burst's connections offer the session it got. How many of them
    // resume depends on whether its ticket had arrived when they started (on a busy machine
    // several start before it did), so only that resumption happens at all is checked here; the
    // counts of a real burst are bench/e2e.py --tls's.
    EXPECT_GE(server.resumed(), 1);

    // The certificate names 127.0.0.1, not localhost.
    auto wrong_name = transport.perform(get(server.url("localhost")));
    ASSERT_FALSE(wrong_name);
    EXPECT_TRUE(wrong_name.error().text.starts_with("tls handshake: ")) << wrong_name.error().text;
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace http
