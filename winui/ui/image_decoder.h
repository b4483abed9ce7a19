#pragma once
// Reading pictures off the UI thread into a caller's pixel buffer: the
// header first (format and size, without decoding anything), then the
// pixels as a WriteableBitmap holds them (blue, green, red, a fourth byte;
// rows from the top with no gap). Both are safe on any thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ui {

enum class ImageFormat { None, Png, Jpeg };

struct ImageHeader {
  ImageFormat format = ImageFormat::None;
  int32_t width = 0;
  int32_t height = 0;
};

// The format by its signature and the size its header declares; None for
// anything else or a header that is cut short or names no size.
ImageHeader ProbeImage(std::span<uint8_t const> bytes) noexcept;

// Decodes a picture whose header is `header` into `pixels`, which holds
// width × height × 4 bytes. False when the data does not decode or decodes
// to another size than its header declared.
bool DecodeImageInto(std::span<uint8_t const> bytes, ImageHeader const& header, uint8_t* pixels,
                     std::size_t size) noexcept;

}  // namespace ui
