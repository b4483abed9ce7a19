/*
 * Converts samples to and from µ-law bytes: encoding works out sign, exponent and mantissa on each
 * call, while decoding reads a 256-entry table built at compile time.
 */
#include "sound/mulaw.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace hv {
namespace {

constexpr int kBias = 132;
constexpr int kClip = 32635;

// Decoding runs for every received sample; a table of 256 makes it one load.
constexpr std::array<std::int16_t, 256> makeDecodeTable() {
  std::array<std::int16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const int u = ~byte & 0xFF;
    const int t = (((u & 15) * 8) + kBias) << ((u & 0x70) / 16);
    table[byte] = static_cast<std::int16_t>((byte & 0x80) ? t - kBias : kBias - t);
  }
  return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::uint8_t encodeMuLaw(float value) {
  const int s = static_cast<int>(value * 32767.0f);  // truncated toward zero
  // Capping at kClip keeps magnitude at most 32767, so bit 14 is the highest bit the loop below
  // can find.
  const int magnitude = std::min(std::abs(s), kClip) + kBias;
  int exponent = 0;
  // The exponent is the position of the highest set bit from 14 down to 8, less 7, and stays 0
  // below bit 8. For example, value 0 gives magnitude 132, exponent 0 and mantissa (132 >> 3) & 15
  // = 0; inverting gives 0xFF, which decodes back to 0.
  for (int bit = 14; bit >= 8; --bit)
    if (magnitude & (1 << bit)) {
      exponent = bit - 7;
      break;
    }
  const int mantissa = (magnitude >> (exponent + 3)) & 15;
  const int sign = s < 0 ? 0x80 : 0;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t decodeMuLaw(std::uint8_t byte) { return kDecode[byte]; }

}  // namespace hv
