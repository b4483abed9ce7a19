#pragma once
// G.711 µ-law, the sample coding of every sound packet: 8 bits a sample,
// 16,000 samples a second, one channel.
#include <cstdint>

namespace hv {

// value is a sample in -1..1 (already clamped).
std::uint8_t encodeMuLaw(float value);
// Decodes one byte to a 16-bit sample; 0xFF and 0x7F are silence.
std::int16_t decodeMuLaw(std::uint8_t byte);

}  // namespace hv
