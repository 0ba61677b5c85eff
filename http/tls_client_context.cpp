#include "http/tls_client_context.hpp"

#include <boost/asio/ip/address.hpp>

namespace http {

namespace {

// The ex-data index that leads from an SSL to its slot (Asio keeps its app data for itself).
int slot_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL's new-session callback: 1 tells it that the slot took the reference.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* slot = static_cast<TlsSessionSlot*>(SSL_get_ex_data(ssl, slot_index()));
  if (slot == nullptr) return 0;
  slot->keep(session);
  return 1;
}

}  // namespace

TlsSessionSlot::~TlsSessionSlot() {
  if (session_ != nullptr) SSL_SESSION_free(session_);
}

void TlsSessionSlot::attach(SSL* ssl) {
  SSL_set_ex_data(ssl, slot_index(), this);
  if (session_ != nullptr) SSL_set_session(ssl, session_);
}

void TlsSessionSlot::keep(SSL_SESSION* session) {
  if (session_ != nullptr) SSL_SESSION_free(session_);
  session_ = session;
}

base::Result<> name_server(SSL* ssl, const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  if (!ec) return {};
  if (!SSL_set_tlsext_host_name(ssl, host.c_str())) return base::fail("tls server name: " + host);
  return {};
}

TlsClientContext::TlsClientContext() {
  SSL_CTX* ctx = context_.native_handle();
  // Sessions go to the slots alone: OpenSSL's own client cache would only keep them longer.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

base::Result<std::shared_ptr<TlsClientContext>> TlsClientContext::make() {
  std::shared_ptr<TlsClientContext> tls(new TlsClientContext());
  boost::system::error_code ec;
  tls->context_.set_default_verify_paths(ec);
  if (ec) return base::fail("tls certificates: " + ec.message());
  tls->context_.set_verify_mode(boost::asio::ssl::verify_peer);
  return tls;
}

}  // namespace http
