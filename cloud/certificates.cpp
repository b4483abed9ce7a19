/*
 * Makes and checks the back end's TLS files with OpenSSL. ensureCertificates reuses ca.pem,
 * server.pem and server-key.pem when the server certificate already carries exactly the wanted
 * names and its key fits. Otherwise it keeps the authority if ca-key.pem fits ca.pem, or makes a
 * new self-signed one, then issues a new P-256 server certificate under it and writes the files.
 * Names on both sides pass through isCertificateName and canonicalName, so comparing the wanted
 * names with certificateNames is a plain equality of sorted vectors. operatorCertificate only
 * checks files the operator brings and returns an empty authority path.
 */
#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"

namespace halvio_cloud {
namespace {

// Ten years of 365 days: 10 × 365 × 24 × 3600 = 315,360,000 seconds, with leap days not counted.
constexpr long validSeconds = 10L * 365 * 24 * 3600;

// One deleter with an overload for each OpenSSL type held here, so an Owned<T> frees its object
// with the matching free function when it leaves scope, including when fail throws midway.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificates: " + what); }

// Both the authority and the server get an elliptic-curve key on P-256. A null result from OpenSSL
// becomes a throw.
Owned<EVP_PKEY> newKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context names the issuer and the subject, which the identifier extensions read. "hash"
// digests the subject's public key, and "keyid:always" copies the issuer's subject key identifier.
// The public key must therefore already be set, and the issuer must already carry its own
// identifier.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) fail("extension");
}

// Fills in everything except the issuer, the extensions and the signature, which the caller adds
// afterwards.
Owned<X509> newCertificate(const char* commonName, EVP_PKEY* key) {
  Owned<X509> certificate(X509_new());
  // The version value 2 means X.509 version 3, which extensions require.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) fail("certificate");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("serial");
  // Clearing the top bit stops the 128-bit value from reading as negative in its DER encoding,
  // leaving 127 random bits.
  serial[0] &= 0x7F;  // a positive serial number
  Owned<BIGNUM> number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()))) fail("serial");
  // The certificate is valid from one hour before now, so a client whose clock runs a little
  // behind still accepts a fresh one. It stays valid until validSeconds from now.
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

// write serializes into a memory BIO, and the bytes are copied out before the BIO is freed. write
// must return 1, as the PEM_write_bio functions do on success.
std::vector<std::uint8_t> pem(const std::function<int(BIO*)>& write) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::vector<std::uint8_t>(data, data + length);
}

// Returns null both when the file cannot be opened and when it holds no PEM certificate; callers
// treat either case as absent.
Owned<X509> readCertificate(const std::filesystem::path& path) {
  Owned<BIO> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return Owned<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Owned<EVP_PKEY> readKey(const std::filesystem::path& path) {
  Owned<BIO> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return Owned<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Returns false when either side is null, so a failed read counts as a mismatch rather than an
// error.
bool belongTogether(X509* certificate, EVP_PKEY* key) {
  return certificate && key && X509_check_private_key(certificate, key) == 1;
}

// One spelling per name, so that the names in a certificate compare equal
// to the names asked for: addresses as inet_ntop writes them, DNS names in
// lower case.
std::string canonicalName(const std::string& name) {
  unsigned char address[16];
  char text[INET6_ADDRSTRLEN] = {};
  // Examples: "LocalHost" becomes "localhost", and "0:0:0:0:0:0:0:0" becomes "::", which
  // wantedNames then drops.
  if (inet_pton(AF_INET, name.c_str(), address) == 1) return inet_ntop(AF_INET, address, text, sizeof text);
  if (inet_pton(AF_INET6, name.c_str(), address) == 1) return inet_ntop(AF_INET6, address, text, sizeof text);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Uses the same parse as canonicalName, so every name that canonicalizes to an address is written
// as an IP entry rather than a DNS one.
bool isAddress(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

std::vector<std::string> wantedNames(const std::vector<std::string>& names) {
  std::set<std::string> wanted = {"127.0.0.1", "localhost"};
  for (const auto& name : names) {
    if (!isCertificateName(name)) fail("invalid name " + name);
    const std::string canonical = canonicalName(name);
    // "Every address" is no name a client can ask for.
    if (canonical != "0.0.0.0" && canonical != "::") wanted.insert(canonical);
  }
  return {wanted.begin(), wanted.end()};
}

std::string alternativeNames(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ',';
    text += (isAddress(name) ? "IP:" : "DNS:") + name;
  }
  return text;
}

// Because the replace is atomic, a reader sees either the old file or the new one, never half of
// one. Any error becomes a throw that names the path.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  if (auto error = hv::platform::replaceFileAtomically(path, bytes)) fail(path.string() + ": " + error.message());
}

}  // namespace

// Counts the length of the current label: a dot ends a label and resets the count, and every other
// character must be a letter, digit or hyphen. For example, "a..b" fails at the second dot,
// "host." fails at the end because its last label is empty, and a label fails on its 64th
// character.
bool isCertificateName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  if (isAddress(text)) return true;
  std::size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label != 0;
}

// Reads the names back in the spelling wantedNames produces: DNS names through canonicalName and
// IP entries through inet_ntop. Other entry types, and IP entries that are not 4 or 16 bytes long,
// are skipped.
std::vector<std::string> certificateNames(const std::filesystem::path& certificate) {
  std::set<std::string> names;
  const auto loaded = readCertificate(certificate);
  if (!loaded) return {};
  Owned<GENERAL_NAMES> all(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(loaded.get(), NID_subject_alt_name, nullptr, nullptr)));
  // all is null when the certificate has no subject alternative name extension; the loop then adds
  // nothing and the result is empty.
  for (int i = 0; all && i < sk_GENERAL_NAME_num(all.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(all.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      names.insert(canonicalName(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                             static_cast<std::size_t>(ASN1_STRING_length(dns)))));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      const int length = ASN1_STRING_length(ip);
      char text[INET6_ADDRSTRLEN] = {};
      if ((length == 4 || length == 16) &&
          inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text))
        names.insert(text);
    }
  }
  return {names.begin(), names.end()};
}

CertificateFiles ensureCertificates(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  const CertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  const auto authorityKeyFile = folder / "ca-key.pem";
  const auto wanted = wantedNames(names);
  // The files are reused only when ca.pem exists, the server names match exactly and the server
  // key fits. The authority's key is not read on this path.
  if (std::filesystem::exists(files.authority) && certificateNames(files.server) == wanted &&
      belongTogether(readCertificate(files.server).get(), readKey(files.serverKey).get()))
    return files;

  // The authority is kept when its key is here, so clients that trust it
  // need nothing new; otherwise (a folder from before the key was kept, or a
  // first start) a new one is made.
  auto authority = readCertificate(files.authority);
  auto authorityKey = readKey(authorityKeyFile);
  // A missing or unparseable file on either side gives false, and then both the authority and its
  // key are made new.
  const bool keptAuthority = belongTogether(authority.get(), authorityKey.get());
  if (!keptAuthority) {
    authorityKey = newKey();
    authority = newCertificate("Halvio local cloud CA", authorityKey.get());
    // The authority is self-signed: its issuer is its own subject, and its extensions are computed
    // against itself.
    if (X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())) != 1) fail("issuer");
    // pathlen:0 lets it sign only end certificates, such as the server's, and never further
    // authorities.
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) == 0) fail("sign CA");
  }

  // A fresh server key is made every time this point is reached, even under a kept authority.
  const auto serverKey = newKey();
  const auto server = newCertificate("Halvio local cloud", serverKey.get());
  // The issuer name must equal the authority's subject so that clients can chain the two
  // certificates.
  if (X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())) != 1) fail("issuer");
  addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  // wanted is the same sorted list compared at the top, so the next start finds the names equal
  // and reuses the files.
  addExtension(server.get(), authority.get(), NID_subject_alt_name, alternativeNames(wanted).c_str());
  addExtension(server.get(), authority.get(), NID_subject_key_identifier, "hash");
  addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(server.get(), authorityKey.get(), EVP_sha256()) == 0) fail("sign server");

  // A new authority is written last: its presence says the others are
  // complete. Under a kept one, a server key and certificate that do not
  // belong together (a crash between the two writes) are made again above.
  if (!keptAuthority) {
    // ca.pem is removed before any write, so a crash partway through leaves it absent. The next
    // start then fails the first check and finds no authority to keep, so everything is made
    // again.
    std::filesystem::remove(files.authority);
    writeFile(authorityKeyFile, pem([&](BIO* bio) {
                return PEM_write_bio_PrivateKey(bio, authorityKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
              }));
  }
  writeFile(files.serverKey, pem([&](BIO* bio) {
              return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
            }));
  writeFile(files.server, pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }));
  if (!keptAuthority)
    writeFile(files.authority, pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); }));
  return files;
}

// Writes nothing. The returned authority path is empty, which is how the configuration writers
// know to name no CA file.
CertificateFiles operatorCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  const auto loaded = readCertificate(certificate);
  if (!loaded) throw std::runtime_error("sertifika dosyası okunamadı: " + certificate.string());
  const auto loadedKey = readKey(key);
  if (!loadedKey) throw std::runtime_error("anahtar dosyası okunamadı: " + key.string());
  if (!belongTogether(loaded.get(), loadedKey.get()))
    throw std::runtime_error("anahtar bu sertifikanın değil: " + key.string());
  return {{}, certificate, key};
}

}  // namespace halvio_cloud
