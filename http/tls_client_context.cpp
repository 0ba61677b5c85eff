#include "http/tls_client_context.hpp"

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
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

// Whether `name` is one of c_rehash's: eight hex digits of a subject's hash, a dot, a number.
bool hashed_name(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool has_hashed_layout(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (hashed_name(entry->d_name)) return true;
  }
  return false;
}

TrustSources TrustSources::choose(const char* file_env, const char* dir_env, const std::string& default_file,
                                  const std::string& default_dir) {
  TrustSources sources{.file = file_env != nullptr ? file_env : default_file,
                       .dirs = dir_env != nullptr ? dir_env : default_dir};
  // The system's bundle and its hashed directory hold the same CAs (update-ca-certificates
  // writes both), so with the directory in that layout the bundle adds nothing but the cost of
  // parsing every CA at start-up.
  if (file_env == nullptr && dir_env == nullptr && has_hashed_layout(default_dir)) sources.file.clear();
  return sources;
}

TrustSources TrustSources::system() {
  return choose(std::getenv(X509_get_default_cert_file_env()), std::getenv(X509_get_default_cert_dir_env()),
                X509_get_default_cert_file(), X509_get_default_cert_dir());
}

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

base::Result<std::shared_ptr<TlsClientContext>> TlsClientContext::make(const TrustSources& sources) {
  std::shared_ptr<TlsClientContext> tls(new TlsClientContext());
  X509_STORE* store = SSL_CTX_get_cert_store(tls->context_.native_handle());
  // The lookups of OpenSSL's default paths, in their order: the bundle, the hashed directories,
  // and its store over the same directories. As there, a source that is missing or does not
  // read is passed over; only a lookup that cannot be made fails.
  if (!sources.file.empty()) {
    X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (file == nullptr) return base::fail("tls certificates: no file lookup");
    (void)X509_LOOKUP_load_file(file, sources.file.c_str(), X509_FILETYPE_PEM);
  }
  X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (dir == nullptr) return base::fail("tls certificates: no directory lookup");
  (void)X509_LOOKUP_add_dir(dir, sources.dirs.c_str(), X509_FILETYPE_PEM);
  X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (uri == nullptr) return base::fail("tls certificates: no store lookup");
  (void)X509_LOOKUP_add_store(uri, sources.dirs.c_str());
  ERR_clear_error();
  tls->context_.set_verify_mode(boost::asio::ssl::verify_peer);
  return tls;
}

}  // namespace http
