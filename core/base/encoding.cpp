#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>

#include <stdexcept>

#include "base/utilities.h"

namespace hv {

std::string base64Encode(const std::uint8_t* data, std::size_t length) {
  std::size_t needed = 0;
  mbedtls_base64_encode(nullptr, 0, &needed, data, length);
  std::string out(needed, '\0');
  std::size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written, data,
                            length) != 0)
    throw std::runtime_error("Base64 yazılamadı.");
  out.resize(written);
  return out;
}

Bytes base64Decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t needed = 0;
  const int probe = mbedtls_base64_decode(nullptr, 0, &needed, in, text.size());
  if (probe != 0 && probe != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL)
    throw std::runtime_error("Base64 kodu geçersiz.");
  Bytes out(needed);
  std::size_t written = 0;
  if (needed > 0 && mbedtls_base64_decode(out.data(), out.size(), &written, in, text.size()) != 0)
    throw std::runtime_error("Base64 kodu geçersiz.");
  out.resize(written);
  return out;
}

std::string toHex(const std::uint8_t* data, std::size_t length) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out(length * 2, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return out;
}

std::string sha256Hex(const std::uint8_t* data, std::size_t length) {
  unsigned char digest[32];
  if (mbedtls_sha256_ret(data, length, digest, 0) != 0) throw std::runtime_error("SHA256 başarısız.");
  return toHex(digest, sizeof digest);
}

}  // namespace hv
