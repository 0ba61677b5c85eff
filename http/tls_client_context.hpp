#pragma once
// The TLS side of every connection, REST's and the gateway's: one OpenSSL client context that
// checks the server's certificate against the system's store (OpenSSL's default paths, which
// SSL_CERT_FILE and SSL_CERT_DIR override), loaded once, and for REST per origin the last session
// a server gave, which new connections offer so that a burst of openings makes few full
// handshakes.
//
// Executor: used only on the loop of the connections made with it (OpenSSL calls
// on_new_session from a read there); made before that loop is busy, as loading the store takes
// tens of milliseconds.

#include <memory>
#include <string>

#include <openssl/ssl.h>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/verify_mode.hpp>

#include "base/error.hpp"

namespace http {

// The newest session of one origin. TLS 1.3 servers hand sessions over after the handshake, in
// the first reads; OpenSSL gives them to the slot of the connection that read them.
class TlsSessionSlot {
 public:
  TlsSessionSlot() = default;
  ~TlsSessionSlot();
  TlsSessionSlot(const TlsSessionSlot&) = delete;
  TlsSessionSlot& operator=(const TlsSessionSlot&) = delete;

  // Offers the kept session (if any) on `ssl` and routes the sessions `ssl` receives here. The
  // slot must outlive `ssl`.
  void attach(SSL* ssl);
  // Takes one reference to `session`, replacing the kept one.
  void keep(SSL_SESSION* session);

 private:
  SSL_SESSION* session_ = nullptr;
};

class TlsClientContext {
 public:
  // Loads the default verify paths; fails with "tls certificates: <reason>". Shared by every
  // connection made with it, each of which keeps it alive.
  static base::Result<std::shared_ptr<TlsClientContext>> make();

  boost::asio::ssl::context& context() { return context_; }

 private:
  TlsClientContext();
  boost::asio::ssl::context context_{boost::asio::ssl::context::tls_client};
};

// Names `host` as the server name of the handshake on `ssl`, unless it is an IP address (server
// names are for host names). Fails with "tls server name: <host>".
base::Result<> name_server(SSL* ssl, const std::string& host);

// What every client stream over the context does before its handshake, REST's and the
// gateway's: the server's certificate must be valid for `host`, and the handshake names it
// (name_server). `Stream` is an Asio or Beast TLS stream.
template <class Stream>
base::Result<> expect_server(Stream& stream, const std::string& host) {
  if (auto named = name_server(stream.native_handle(), host); !named) return named;
  stream.set_verify_mode(boost::asio::ssl::verify_peer);
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return {};
}

}  // namespace http
