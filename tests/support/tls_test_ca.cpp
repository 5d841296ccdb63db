/*
 * Builds a certificate authority in memory with OpenSSL and signs server certificates with it. The
 * constructor makes the key, the self-signed certificate, its PEM text and the file on disk; after
 * that the CA's key and certificate are only read. Each call for a server certificate makes a
 * fresh key, signs with the CA's key and hands both back as PEM, keeping nothing. Both paths run
 * through one builder, and a failed step that is checked surfaces as std::runtime_error.
 */
#include "support/tls_test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testkit {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  // X509_add_ext stored a duplicate, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A certificate for `subject_key`, signed by `issuer_key` (the issuer's
// certificate, or nothing for a self-signed one).
X509* make_certificate(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                       bool is_ca, const std::string& alt_names) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate allocation");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  BIGNUM* serial = BN_new();
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_set_pubkey(cert, subject_key);
  // Points into the certificate itself, so the entries added below land there and nothing is set
  // back or freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Sorvane tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // A self-signed certificate is its own issuer here; the key identifier extensions read their
  // keys from this context.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, &ctx, NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, &ctx, NID_key_usage, is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // Hashes the subject's public key, so the key must already be set.
  add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  if (!is_ca) {
    // Copies the issuer's subject key identifier and fails if there is none; the CA got its own
    // from the line above.
    add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    if (!alt_names.empty()) add_extension(cert, &ctx, NID_subject_alt_name, alt_names);
  }
  // The signature covers all fields and extensions, so it comes last. X509_sign returns the
  // signature's length, or 0 on failure.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The bytes belong to the BIO and carry no terminator, so they are copied by length before it is
  // freed.
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return bio_text(bio);
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio);
}

}  // namespace

struct TlsTestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
  // Both calls accept null, so an Impl half filled when the constructor throws is still released.
  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TlsTestCa::TlsTestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = make_certificate(impl_->key, "Sorvane Test CA", nullptr, impl_->key, /*is_ca=*/true, "");
  impl_->pem = cert_pem(impl_->cert);
  ca_file_ = dir_.path() / "test-ca.pem";
  write_file(ca_file_, impl_->pem);
}

TlsTestCa::~TlsTestCa() = default;

const std::string& TlsTestCa::ca_pem() const { return impl_->pem; }

IssuedCertificate TlsTestCa::issue_server_certificate(const std::vector<std::string>& dns_names,
                                                      const std::vector<std::string>& ip_addresses) const {
  std::string alt;
  for (const auto& d : dns_names) alt += (alt.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) alt += (alt.empty() ? "" : ",") + std::string("IP:") + ip;
  EVP_PKEY* key = new_key();
  X509* cert = make_certificate(key, "Sorvane loopback server", impl_->cert, impl_->key, /*is_ca=*/false, alt);
  IssuedCertificate out{cert_pem(cert), key_pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace testkit
