/*
 * Checks that constructing hv::Identity yields a self-signed certificate for CN=Halvio with a
 * 2048-bit key and SHA-256 signature, a fingerprint that is the uppercase SHA-256 hex of the
 * certificate's raw bytes, and an eight-digit pin. It also checks that two identities differ.
 * Small helpers turn mbedtls times and names into comparable values.
 */
#include <gtest/gtest.h>
#include <mbedtls/x509_crt.h>

#include <chrono>
#include <ctime>
#include <regex>

#include "base/utilities.h"
#include "session/identity.h"

namespace {

// mbedtls stores the full year and a 1-based month, hence the offsets; timegm reads the fields as
// UTC.
std::time_t toTime(const mbedtls_x509_time& t) {
  std::tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.mon - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.min;
  parts.tm_sec = t.sec;
  return timegm(&parts);
}

std::string name(const mbedtls_x509_name& n) {
  char text[256];
  // A negative length means the name could not be written, and an empty string is returned
  // instead.
  const int length = mbedtls_x509_dn_gets(text, sizeof text, &n);
  return length < 0 ? "" : std::string(text, static_cast<std::size_t>(length));
}

TEST(Identity, SelfSignedCertificateWithPinnedFingerprint) {
  const std::time_t before = std::time(nullptr);
  hv::Identity identity;
  const std::time_t after = std::time(nullptr);
  const auto& certificate = identity.certificate;
  EXPECT_EQ(identity.fingerprint, hv::sha256Hex(certificate.raw.p, certificate.raw.len));
  EXPECT_TRUE(std::regex_match(identity.fingerprint, std::regex("^[0-9A-F]{64}$")));
  EXPECT_TRUE(std::regex_match(identity.pin, std::regex("^[1-9][0-9]{7}$")));
  EXPECT_EQ(name(certificate.subject), "CN=Halvio");
  EXPECT_EQ(name(certificate.issuer), "CN=Halvio");
  EXPECT_EQ(certificate.version, 3);
  EXPECT_EQ(certificate.sig_md, MBEDTLS_MD_SHA256);
  EXPECT_EQ(mbedtls_pk_get_bitlen(&identity.key), 2048u);
  // valid_from sits 300 seconds before construction, with one second of slack; valid_to sits one
  // week (604800 seconds) after.
  EXPECT_GE(toTime(certificate.valid_from), before - 300 - 1);
  EXPECT_LE(toTime(certificate.valid_from), after - 300);
  EXPECT_GE(toTime(certificate.valid_to), before + 604800);
  EXPECT_LE(toTime(certificate.valid_to), after + 604800);

  // The certificate really is signed by its own key.
  uint32_t flags = 0;
  // The certificate serves as its own trust anchor, and "Halvio" must match its CN.
  EXPECT_EQ(mbedtls_x509_crt_verify(const_cast<mbedtls_x509_crt*>(&certificate),
                                    const_cast<mbedtls_x509_crt*>(&certificate), nullptr, "Halvio", &flags,
                                    nullptr, nullptr),
            0)
      << flags;
}

TEST(Identity, EachHostGetsItsOwn) {
  hv::Identity first, second;
  EXPECT_NE(first.fingerprint, second.fingerprint);
  const auto serial = [](const hv::Identity& i) {
    return std::string(reinterpret_cast<const char*>(i.certificate.serial.p), i.certificate.serial.len);
  };
  EXPECT_NE(serial(first), serial(second));
}

}  // namespace
