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

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace fixtures {

namespace tls_server_detail {
namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;

// A self-signed certificate for 127.0.0.1, its key, and the PEM file of the certificate.
struct ThrowAwayCertificate {
  explicit ThrowAwayCertificate(const std::string& pem_path) : key(EVP_EC_gen("P-256")), cert(X509_new()) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    FILE* file = std::fopen(pem_path.c_str(), "w");
    PEM_write_X509(file, cert);
    std::fclose(file);
  }
  ~ThrowAwayCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key;
  X509* cert;
};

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
using tls_server_detail::ThrowAwayCertificate;

}  // namespace fixtures
