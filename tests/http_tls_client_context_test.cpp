// Where the TLS context's trusted CAs come from: which sources OpenSSL's variables and defaults
// give, that a hashed directory's CAs are read only when a chain needs them, and that a chain
// whose CA is in no source still fails. The handshakes run in memory, over a BIO pair.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "http/tls_client_context.hpp"
#include "temp_dir.hpp"
#include "throwaway_certificate.hpp"

namespace http {
namespace {

using fixtures::TempDir;
using fixtures::ThrowAwayCertificate;

void touch(const TempDir& dir, const std::string& name) { std::ofstream(dir / name) << "x\n"; }

int objects_in(TlsClientContext& tls) {
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(tls.context().native_handle())));
}

// One handshake of a client of `tls` with a server of `server`, both ends stepped in turn until
// neither can go on; true when the client's handshake succeeded (so the chain was verified).
bool handshake(TlsClientContext& tls, const ThrowAwayCertificate& server) {
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> server_ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(server_ctx.get(), server.cert);
  SSL_CTX_use_PrivateKey(server_ctx.get(), server.key);
  std::unique_ptr<SSL, void (*)(SSL*)> client_ssl(SSL_new(tls.context().native_handle()), SSL_free);
  std::unique_ptr<SSL, void (*)(SSL*)> server_ssl(SSL_new(server_ctx.get()), SSL_free);
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client_ssl.get(), client_end, client_end);
  SSL_set_bio(server_ssl.get(), server_end, server_end);
  SSL_set_connect_state(client_ssl.get());
  SSL_set_accept_state(server_ssl.get());
  for (int round = 0; round < 20; ++round) {
    const int client = SSL_do_handshake(client_ssl.get());
    (void)SSL_do_handshake(server_ssl.get());
    if (client == 1) return true;
    if (SSL_get_error(client_ssl.get(), client) != SSL_ERROR_WANT_READ) return false;
  }
  return false;
}

TEST(TrustSources, NamesInCRehashsLayout) {
  struct Case {
    const char* name;
    bool hashed;
  } cases[] = {
      {"5ad8a5d6.0", true},    {"5ad8a5d6.12", true}, {"5AD8A5D6.0", false},          {"5ad8a5d6.r0", false},
      {"5ad8a5d6.pem", false}, {"5ad8a5d.0", false},  {"ca-certificates.crt", false}, {"5ad8a5d6.", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    touch(dir, "README");
    touch(dir, c.name);
    EXPECT_EQ(has_hashed_layout(dir.string()), c.hashed) << c.name;
  }
  EXPECT_FALSE(has_hashed_layout("/nonexistent/certs"));
}

TEST(TrustSources, TheBundleGoesOnlyWhenTheDefaultDirectoryIsHashedAndNothingIsSet) {
  TempDir hashed;
  touch(hashed, "5ad8a5d6.0");
  TempDir plain;
  touch(plain, "ca-certificates.crt");
  const std::string bundle = "/default/cert.pem";
  struct Case {
    const char* what;
    const char* file_env;
    const char* dir_env;
    std::string default_dir;
    std::string file;  // the bundle chosen ("" for none)
    std::string dirs;
  } cases[] = {
      {"nothing set, hashed default", nullptr, nullptr, hashed.string(), "", hashed.string()},
      {"nothing set, plain default", nullptr, nullptr, plain.string(), bundle, plain.string()},
      {"nothing set, no default directory", nullptr, nullptr, "/nonexistent", bundle, "/nonexistent"},
      {"SSL_CERT_FILE set", "/mine.pem", nullptr, hashed.string(), "/mine.pem", hashed.string()},
      {"SSL_CERT_DIR set", nullptr, "/my/certs", hashed.string(), bundle, "/my/certs"},
      {"both set", "/mine.pem", "/my/certs", hashed.string(), "/mine.pem", "/my/certs"},
  };
  for (const Case& c : cases) {
    TrustSources sources = TrustSources::choose(c.file_env, c.dir_env, bundle, c.default_dir);
    EXPECT_EQ(sources.file, c.file) << c.what;
    EXPECT_EQ(sources.dirs, c.dirs) << c.what;
  }
}

TEST(TlsClientContext, AHashedDirectorysCaIsReadWhenAChainNeedsItAndKept) {
  ThrowAwayCertificate server;
  TempDir certs;
  server.write((certs / server.hashed_name()).string());
  auto tls = TlsClientContext::make({.file = "", .dirs = certs.string()});
  ASSERT_TRUE(tls) << tls.error().text;
  EXPECT_EQ(objects_in(**tls), 0);
  EXPECT_TRUE(handshake(**tls, server));
  EXPECT_EQ(objects_in(**tls), 1);
  EXPECT_TRUE(handshake(**tls, server));
  EXPECT_EQ(objects_in(**tls), 1);
}

TEST(TlsClientContext, ABundleIsReadWholeAtTheStart) {
  ThrowAwayCertificate server;
  ThrowAwayCertificate other;
  TempDir dir;
  const std::string bundle = (dir / "bundle.pem").string();
  server.write(bundle);
  std::ofstream(bundle, std::ios::app) << [&] {
    other.write((dir / "other.pem").string());
    std::ifstream in(dir / "other.pem");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto tls = TlsClientContext::make({.file = bundle, .dirs = (dir / "empty").string()});
  ASSERT_TRUE(tls) << tls.error().text;
  EXPECT_EQ(objects_in(**tls), 2);
  EXPECT_TRUE(handshake(**tls, server));
}

TEST(TlsClientContext, AChainWhoseCaIsInNoSourceFails) {
  ThrowAwayCertificate server;
  ThrowAwayCertificate other;  // the same subject, another key: found by name, refused by signature
  TempDir certs;
  other.write((certs / other.hashed_name()).string());
  other.write((certs / "bundle.pem").string());
  struct Case {
    const char* what;
    TrustSources sources;
  } cases[] = {
      {"nothing", {.file = "", .dirs = ""}},
      {"missing sources", {.file = "/nonexistent.pem", .dirs = "/nonexistent"}},
      {"another CA in the directory", {.file = "", .dirs = certs.string()}},
      {"another CA in the bundle", {.file = (certs / "bundle.pem").string(), .dirs = ""}},
  };
  for (const Case& c : cases) {
    auto tls = TlsClientContext::make(c.sources);
    ASSERT_TRUE(tls) << c.what << ": " << tls.error().text;
    EXPECT_FALSE(handshake(**tls, server)) << c.what;
  }
}

}  // namespace
}  // namespace http
