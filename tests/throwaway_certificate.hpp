#pragma once
// A self-signed certificate for 127.0.0.1 and its key, made fresh for one test, so that only the
// test trusts it (through SSL_CERT_FILE, or a directory it hands to the TLS context).

#include <cstdio>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fixtures {

struct ThrowAwayCertificate {
  // Writes the certificate as PEM to `pem_path` unless it is empty.
  explicit ThrowAwayCertificate(const std::string& pem_path = "") : key(EVP_EC_gen("P-256")), cert(X509_new()) {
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
    if (!pem_path.empty()) write(pem_path);
  }
  ~ThrowAwayCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ThrowAwayCertificate(const ThrowAwayCertificate&) = delete;
  ThrowAwayCertificate& operator=(const ThrowAwayCertificate&) = delete;

  void write(const std::string& pem_path) const {
    FILE* file = std::fopen(pem_path.c_str(), "w");
    PEM_write_X509(file, cert);
    std::fclose(file);
  }
  // The name c_rehash gives it in a hashed directory ("5ad8a5d6.0"). All of these share one
  // subject, so two of them in one directory take .0 and .1.
  std::string hashed_name(int index = 0) const {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(cert), index);
    return name;
  }

  EVP_PKEY* key;
  X509* cert;
};

}  // namespace fixtures
