/*
 * Everything comes out as lower-case hex. The verifier is an HMAC of the nonce under a random key
 * that exists only in this process's memory, so it can be recomputed from the nonce alone while
 * the process lives, and no other process can produce it.
 */
#include "cloud/login_verifier.h"

#include <mbedtls/md.h>

#include <array>
#include <cctype>
#include <stdexcept>

#include "base/utilities.h"

namespace hv {
namespace {

// The sign-in's texts are lower case, unlike the library's other hexadecimal.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string lowerHex(const std::uint8_t* data, std::size_t length) { return lowered(toHex(data, length)); }

const std::array<std::uint8_t, 32>& processKey() {
  // A function-local static is initialised once, even with several threads. If randomBytes fails,
  // the lambda throws and the static stays uninitialised, so the next call tries again instead of
  // keeping a zero key.
  static const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> made{};
    if (!platform::randomBytes(made.data(), made.size())) throw std::runtime_error("Rastgele sayı üretilemedi.");
    return made;
  }();
  return key;
}

}  // namespace

std::string loginVerifier(std::string_view nonce) {
  const auto& key = processKey();
  std::uint8_t mac[32];
  // The same nonce gives the same verifier until the process ends; after a restart the new key
  // gives a different one.
  if (mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key.data(), key.size(),
                      reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), mac) != 0)
    throw std::runtime_error("SHA256 başarısız.");
  return lowerHex(mac, sizeof mac);
}

std::string loginChallenge(std::string_view verifier) {
  // This hashes the verifier's 64 hex characters as text, not the 32 bytes they stand for.
  return lowered(sha256Hex(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
}

std::string newLoginNonce() {
  std::uint8_t bytes[32];
  if (!platform::randomBytes(bytes, sizeof bytes)) throw std::runtime_error("Rastgele sayı üretilemedi.");
  return lowerHex(bytes, sizeof bytes);
}

}  // namespace hv
