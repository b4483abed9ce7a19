#pragma once
// BitmapEncoder: pixels to an image file in a stream, the platform's way:
// CreateAsync(PngEncoderId(), stream), SetPixelData, FlushAsync. Only PNG.
// The file stores the resolution given to SetPixelData (pHYs, pixels per
// metre) and straight-alpha RGBA pixels.
#include <cstdint>
#include <span>

#include "ui/async.h"
#include "ui/object.h"
#include "ui/streams.h"

namespace ui {

enum class BitmapPixelFormat { Bgra8 = 87 };
enum class BitmapAlphaMode { Premultiplied = 0, Straight = 1, Ignore = 2 };

class BitmapEncoder : public IInspectable {
  UI_HANDLE(BitmapEncoder, IInspectable)
  // The encoder's identifier (a GUID on the platform).
  static int32_t PngEncoderId() noexcept;

  // Fails with E_INVALIDARG for an unknown encoder or an empty stream handle.
  static IAsyncOperation<BitmapEncoder> CreateAsync(int32_t encoderId, IRandomAccessStream const& stream);
  // Copies the pixels (rows from the top without gap). Fails with
  // E_INVALIDARG when their length does not match width × height × 4 or a
  // resolution is not positive.
  void SetPixelData(BitmapPixelFormat format, BitmapAlphaMode alpha, uint32_t width, uint32_t height, double dpiX,
                    double dpiY, std::span<uint8_t const> pixels) const;
  // Writes the file at the stream's position. Fails with
  // E_ILLEGAL_METHOD_CALL without pixel data, E_FAIL when encoding fails.
  IAsyncAction FlushAsync() const;
};

}  // namespace ui
