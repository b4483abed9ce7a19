#include "random_ids.h"

#include <cstdint>
#include <stdexcept>

#include "base/utilities.h"
#include "platform/platform.h"

namespace halvio_cloud {

std::string randomLowerHex(std::size_t byteCount) {
  std::string text = hv::randomHex(byteCount);
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string randomAlphanumeric(std::size_t length) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  while (id.size() < length) {
    std::uint8_t bytes[32];
    if (!hv::platform::randomBytes(bytes, sizeof bytes)) throw std::runtime_error("Rastgele sayı üretilemedi.");
    for (const std::uint8_t byte : bytes) {
      // 248 = 4 × 62: larger bytes would favour the first letters.
      if (byte < 248 && id.size() < length) id += alphabet[byte % 62];
    }
  }
  return id;
}

}  // namespace halvio_cloud
