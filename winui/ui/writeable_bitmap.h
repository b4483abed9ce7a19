#pragma once
// WriteableBitmap: a picture whose pixel buffer the program fills in place
// (32-bit pixels, bytes blue, green, red and a fourth byte that is ignored:
// the picture is opaque; rows from the top with no gap; black at first) and
// then invalidates. Filling and drawing convert
// and allocate nothing: the elements showing it paint from the same memory.
#include <cstdint>

#include "ui/bitmap_image.h"

namespace ui {

// The byte buffer behind a bitmap (IBuffer with its byte access).
class Buffer {
 public:
  Buffer() = default;
  Buffer(std::shared_ptr<detail::Object> owner, uint8_t* data, uint32_t size) : owner_(std::move(owner)), data_(data), size_(size) {}
  uint8_t* data() const noexcept { return data_; }
  uint32_t Capacity() const noexcept { return size_; }
  uint32_t Length() const noexcept { return size_; }

 private:
  std::shared_ptr<detail::Object> owner_;  // keeps the memory alive
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

class WriteableBitmap : public ImageSource {
  UI_HANDLE(WriteableBitmap, ImageSource)
  // Fails with E_INVALIDARG for a size that is not positive or too large.
  WriteableBitmap(int32_t pixelWidth, int32_t pixelHeight);
  int32_t PixelWidth() const;
  int32_t PixelHeight() const;
  Buffer PixelBuffer() const;
  // The buffer changed: elements showing the bitmap repaint.
  void Invalidate() const;
};

}  // namespace ui
