#pragma once
#include <cstdint>

namespace hv {

// The rights of one session, in the order view, control, files, full file access.
struct Permission {
  std::uint8_t view = 0;
  std::uint8_t control = 0;
  std::uint8_t files = 0;
  std::uint8_t fullFiles = 0;

  // From the approval callback's answer: bit 1 view, 2 control, 4 files, 8 full file access.
  static Permission fromBits(std::int32_t bits) {
    return {std::uint8_t(bits & 1), std::uint8_t((bits >> 1) & 1), std::uint8_t((bits >> 2) & 1),
            std::uint8_t((bits >> 3) & 1)};
  }
};

}  // namespace hv
