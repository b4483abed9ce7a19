#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"

namespace halvio_cloud {
namespace {

constexpr long validSeconds = 10L * 365 * 24 * 3600;

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificates: " + what); }

Owned<EVP_PKEY> newKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) fail("extension");
}

Owned<X509> newCertificate(const char* commonName, EVP_PKEY* key) {
  Owned<X509> certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) fail("certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("serial");
  serial[0] &= 0x7F;  // a positive serial number
  Owned<BIGNUM> number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()))) fail("serial");
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validSeconds))
    fail("validity");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Halvio"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                                 -1, 0) != 1)
    fail("name");
  if (X509_set_pubkey(certificate.get(), key) != 1) fail("public key");
  return certificate;
}

std::vector<std::uint8_t> pem(const std::function<int(BIO*)>& write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::vector<std::uint8_t>(data, data + length);
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  if (auto error = hv::platform::replaceFileAtomically(path, bytes)) fail(path.string() + ": " + error.message());
}

}  // namespace

CertificateFiles ensureCertificates(const std::filesystem::path& folder) {
  const CertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  if (std::filesystem::exists(files.authority) && std::filesystem::exists(files.server) &&
      std::filesystem::exists(files.serverKey))
    return files;

  const auto authorityKey = newKey();
  const auto authority = newCertificate("Halvio local cloud CA", authorityKey.get());
  if (X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())) != 1) fail("issuer");
  addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) == 0) fail("sign CA");

  const auto serverKey = newKey();
  const auto server = newCertificate("127.0.0.1", serverKey.get());
  if (X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())) != 1) fail("issuer");
  addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), authority.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  addExtension(server.get(), authority.get(), NID_subject_key_identifier, "hash");
  addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(server.get(), authorityKey.get(), EVP_sha256()) == 0) fail("sign server");

  // The authority is written last: its presence says the other two are complete.
  std::filesystem::remove(files.authority);
  writeFile(files.serverKey, pem([&](BIO* bio) {
              return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
            }));
  writeFile(files.server, pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }));
  writeFile(files.authority, pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); }));
  return files;
}

}  // namespace halvio_cloud
