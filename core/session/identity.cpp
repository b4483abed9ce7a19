/*
 * Creates the host's TLS identity with mbedtls: a fresh 2048-bit RSA key with exponent 65537, then
 * a self-signed X.509 v3 certificate using SHA-256. Its subject and issuer are the same name, and
 * it is valid from five minutes before now until seven days after. The constructor fills key,
 * certificate, fingerprint and pin in that order. Any failure frees both mbedtls objects and
 * rethrows.
 */
#include "session/identity.h"

#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <stdexcept>

#include "base/utilities.h"

namespace hv {

namespace {

// The system random generator with the TLS library's callback signature.
int systemRandom(void*, unsigned char* output, std::size_t length) {
  // mbedtls expects 0 from a random callback on success and nonzero on failure.
  return platform::randomBytes(output, length) ? 0 : -1;
}

// "2026-03-01T12:00:05Z" -> "20260301120005", the form the certificate writer takes.
std::string certificateTime(long long offsetSeconds) {
  std::string digits = isoTimeIn(offsetSeconds);
  digits.erase(std::remove_if(digits.begin(), digits.end(), [](char c) { return c < '0' || c > '9'; }),
               digits.end());
  return digits;
}

void generateKey(mbedtls_pk_context& key) {
  if (mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0 ||
      mbedtls_rsa_gen_key(mbedtls_pk_rsa(key), systemRandom, nullptr, 2048, 65537) != 0)
    throw std::runtime_error("TLS anahtarı oluşturulamadı.");
}

void writeCertificate(mbedtls_pk_context& key, mbedtls_x509_crt& certificate) {
  mbedtls_x509write_cert writer;
  mbedtls_x509write_crt_init(&writer);
  mbedtls_mpi serial;
  mbedtls_mpi_init(&serial);
  unsigned char buffer[4096];
  int written = -1;
  // randomHex and certificateTime can throw, so the writer and serial are freed on every path.
  try {
    mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(&writer, &key);
    mbedtls_x509write_crt_set_issuer_key(&writer, &key);
    const std::string serialHex = randomHex(16);
    // If any setter fails, written stays -1 and the check below throws.
    if (mbedtls_x509write_crt_set_subject_name(&writer, "CN=Halvio") == 0 &&
        mbedtls_x509write_crt_set_issuer_name(&writer, "CN=Halvio") == 0 &&
        mbedtls_mpi_read_string(&serial, 16, serialHex.c_str()) == 0 &&
        mbedtls_x509write_crt_set_serial(&writer, &serial) == 0 &&
        mbedtls_x509write_crt_set_validity(&writer, certificateTime(-300).c_str(),
                                           certificateTime(604800).c_str()) == 0)
      written = mbedtls_x509write_crt_der(&writer, buffer, sizeof buffer, systemRandom, nullptr);
  } catch (...) {
    mbedtls_x509write_crt_free(&writer);
    mbedtls_mpi_free(&serial);
    throw;
  }
  mbedtls_x509write_crt_free(&writer);
  mbedtls_mpi_free(&serial);
  // The writer fills the buffer from its end: the DER is the last `written` bytes.
  if (written <= 0 ||
      mbedtls_x509_crt_parse_der(&certificate, buffer + sizeof buffer - written,
                                 static_cast<std::size_t>(written)) != 0)
    throw std::runtime_error("TLS sertifikası oluşturulamadı.");
}

}  // namespace

Identity::Identity() {
  mbedtls_pk_init(&key);
  mbedtls_x509_crt_init(&certificate);
  try {
    generateKey(key);
    writeCertificate(key, certificate);
    // The fingerprint is taken over the DER bytes that were parsed back into the certificate.
    fingerprint = sha256Hex(certificate.raw.p, certificate.raw.len);
    pin = newPin();
  } catch (...) {
    mbedtls_x509_crt_free(&certificate);
    mbedtls_pk_free(&key);
    throw;
  }
}

Identity::~Identity() {
  mbedtls_x509_crt_free(&certificate);
  mbedtls_pk_free(&key);
}

}  // namespace hv
