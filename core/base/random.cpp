#include <cstdint>
#include <stdexcept>

#include "base/utilities.h"

namespace hv {

std::string randomHex(std::size_t byteCount) {
  Bytes bytes(byteCount);
  if (!platform::randomBytes(bytes.data(), bytes.size()))
    throw std::runtime_error("Rastgele sayı üretilemedi.");
  return toHex(bytes);
}

std::string newPin() {
  // Values above the largest multiple of 90,000,000 are drawn again, so every
  // eight-digit PIN is equally likely.
  constexpr std::uint32_t limit = 47u * 90'000'000u - 1u;
  for (;;) {
    std::uint32_t value = 0;
    if (!platform::randomBytes(&value, sizeof value)) throw std::runtime_error("PIN üretilemedi.");
    if (value > limit) continue;
    return std::to_string(10'000'000u + value % 90'000'000u);
  }
}

}  // namespace hv
