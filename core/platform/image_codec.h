#pragma once
// PNG and JPEG files in memory, and bicubic scaling, over 32-bit pixels in
// the order blue, green, red, fourth byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hv::platform {

enum class ImageKind { png, jpeg };

struct ImageHeader {
  ImageKind kind;
  std::uint32_t width;
  std::uint32_t height;
};

// Reads the size from the file's header without decoding anything; nothing
// when the bytes are not a PNG or JPEG file this reader understands.
std::optional<ImageHeader> readImageHeader(const std::uint8_t* data, std::size_t size);

// Both replace out's contents with the whole file; false when the encoder fails.
bool encodePng(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
               std::vector<std::uint8_t>& out);
bool encodeJpeg(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                int quality, std::vector<std::uint8_t>& out);

// Decodes a file whose header announced header.width x header.height into
// out (width * height * 4 bytes, fourth byte 255). False on any decoding error.
// rows is the caller's room for a row or two of the file, kept from call to
// call so that a stream of tiles allocates nothing.
bool decodeImage(const std::uint8_t* data, std::size_t size, const ImageHeader& header, std::uint8_t* out,
                 std::vector<std::uint8_t>& rows);

// Scales src (sw x sh) down into dst (dw x dh) with a bicubic filter.
void scaleBicubic(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint8_t* dst, std::uint32_t dw,
                  std::uint32_t dh);

}  // namespace hv::platform
