#pragma once
// RenderTargetBitmap: what a window shows under an element (popups included),
// rendered at the element's layout size times the window's scale. The
// self-test's captures read its pixels and encode them with BitmapEncoder.
#include <cstdint>

#include "ui/async.h"
#include "ui/ui_element.h"
#include "ui/writeable_bitmap.h"

namespace ui {

class RenderTargetBitmap : public IInspectable {
  UI_HANDLE(RenderTargetBitmap, IInspectable)
  RenderTargetBitmap();

  // Renders the element now and completes from the event loop. Fails with
  // E_INVALIDARG and a text that says why when the element is not shown in
  // a window or nothing of it lies inside the window.
  IAsyncAction RenderAsync(UIElement const& element) const;
  // 0 until a render has succeeded.
  int32_t PixelWidth() const;
  int32_t PixelHeight() const;
  // The rendered pixels: premultiplied BGRA8, rows from the top without gap.
  // Fails with E_ILLEGAL_METHOD_CALL before a successful render.
  IAsyncOperation<Buffer> GetPixelsAsync() const;

  // Renders and writes a PNG in one step (tools and the demo). False when the
  // element is not shown in a window or the file cannot be written.
  static bool RenderToPng(UIElement const& element, hstring_view path);
};

}  // namespace ui
