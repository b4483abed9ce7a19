#pragma once
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#include <string>

namespace hv {

// The host's key pair and self-signed certificate, made once per host object
// and never stored; viewers pin the certificate's fingerprint. Also holds the
// PIN of the next connection code, which the host replaces under its mutex.
class Identity {
 public:
  Identity();
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  mbedtls_pk_context key;
  mbedtls_x509_crt certificate;
  std::string fingerprint;
  std::string pin;
};

}  // namespace hv
