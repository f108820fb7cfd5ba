#include "zorvel/backend_double/test_ca.h"

#include <memory>

#include <boost/asio/ip/address.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zorvel::backend_double {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

std::string openssl_error(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return what + ": " + text;
}

Key make_key() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// An unsigned certificate for `key`, valid from an hour ago for two days,
// issued by `issuer` (itself when none is given).
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zorvel tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::expected<TestCredentials, std::string> make_test_credentials(const std::vector<std::string>& names) {
  Key ca_key = make_key();
  Key server_key = make_key();
  if (!ca_key || !server_key) return std::unexpected(openssl_error("key generation"));

  Cert ca = make_cert(ca_key.get(), "Zorvel test CA", nullptr);
  if (!ca) return std::unexpected(openssl_error("CA certificate"));
  const bool ca_extensions = add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                             add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
                             add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (!ca_extensions || X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("CA certificate"));
  }

  std::string alt_names;
  for (const auto& name : names) {
    boost::system::error_code not_an_address;
    boost::asio::ip::make_address(name, not_an_address);
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (not_an_address ? "DNS:" : "IP:") + name;
  }
  Cert cert = make_cert(server_key.get(), names.empty() ? "localhost" : names.front(), ca.get());
  if (!cert) return std::unexpected(openssl_error("server certificate"));
  const bool extensions = add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                          add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature") &&
                          add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") &&
                          add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") &&
                          (alt_names.empty() || add_extension(cert.get(), ca.get(), NID_subject_alt_name, alt_names));
  if (!extensions || X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("server certificate"));
  }
  return TestCredentials{.ca_pem = pem_of(ca.get()), .cert_pem = pem_of(cert.get()), .key_pem = pem_of(server_key.get())};
}

}  // namespace zorvel::backend_double
