#pragma once
// The TLS side of every connection, REST's and the gateway's: one OpenSSL client context that
// checks the server's certificate against the system's store (OpenSSL's default paths, which
// SSL_CERT_FILE and SSL_CERT_DIR override), and for REST per origin the last session a server
// gave, which new connections offer so that a burst of openings makes few full handshakes.
//
// The system's CAs are read when a chain needs them, one small file of the hashed directory
// each, and kept; parsing the whole bundle at start-up would hold some 140 certificates that a
// bot talking to one or two services never uses. A bundle named by SSL_CERT_FILE is still read
// whole at make().
//
// Executor: used only on the loop of the connections made with it (OpenSSL calls
// on_new_session from a read there, and reads a CA's file in the handshake that first needs
// it, a page-cache read of a few kB); made before that loop is busy, as reading a bundle takes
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

// Where the trusted CAs come from, as OpenSSL's default paths name them.
struct TrustSources {
  // A PEM bundle read whole at make(); empty for none.
  std::string file;
  // Directories in c_rehash's layout (colon-separated), whose CAs are read one by one when a
  // chain needs them.
  std::string dirs;

  // SSL_CERT_FILE and SSL_CERT_DIR, each set or else OpenSSL's default, as OpenSSL takes them;
  // but with neither set and the default directory hashed, no bundle (it holds the directory's
  // CAs).
  static TrustSources system();
  // system()'s choice, given the two variables (null: unset) and OpenSSL's defaults.
  static TrustSources choose(const char* file_env, const char* dir_env, const std::string& default_file,
                             const std::string& default_dir);
};

// Whether `dir` holds a file named as c_rehash names them ("5ad8a5d6.0").
bool has_hashed_layout(const std::string& dir);

class TlsClientContext {
 public:
  // Trusts the CAs of `sources`; fails with "tls certificates: <reason>" only when OpenSSL
  // cannot make a lookup (a source missing or unreadable is passed over, as OpenSSL's default
  // paths are). Shared by every connection made with it, each of which keeps it alive.
  static base::Result<std::shared_ptr<TlsClientContext>> make(const TrustSources& sources = TrustSources::system());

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
