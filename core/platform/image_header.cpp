/*
 * Reads width and height from the opening bytes of a PNG or JPEG file without decoding, trying PNG
 * first.
 */
#include "platform/image_codec.h"

namespace hv::platform {
namespace {

// Both formats store sizes in big-endian order.
std::uint32_t big16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }
std::uint32_t big32(const std::uint8_t* p) { return (big16(p) << 16) | big16(p + 2); }

std::optional<ImageHeader> pngHeader(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes cover the signature, the first chunk's length and type, and the width and height at
  // offsets 16 and 20.
  if (size < 24) return std::nullopt;
  for (int i = 0; i < 8; ++i)
    if (data[i] != signature[i]) return std::nullopt;
  if (data[12] != 'I' || data[13] != 'H' || data[14] != 'D' || data[15] != 'R') return std::nullopt;
  return ImageHeader{ImageKind::png, big32(data + 16), big32(data + 20)};
}

std::optional<ImageHeader> jpegHeader(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // Each segment is 0xFF, a marker byte, and a length that counts itself but not the marker: a
  // length of 16 at offset 2 moves at to 20.
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::uint32_t length = big16(data + at + 2);
    if (length < 2) return std::nullopt;
    // Start-of-frame markers, except the ones that share their numbers with
    // the Huffman, arithmetic-coding and JPEG-extension tables.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 9 > size) return std::nullopt;
      // After the marker and length come the precision at +4, the height at +5 and the width at
      // +7.
      return ImageHeader{ImageKind::jpeg, big16(data + at + 7), big16(data + at + 5)};
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the data
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> readImageHeader(const std::uint8_t* data, std::size_t size) {
  if (auto png = pngHeader(data, size)) return png;
  return jpegHeader(data, size);
}

}  // namespace hv::platform
