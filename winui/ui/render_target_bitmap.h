#pragma once
// Renders what a window shows under an element (popups included) to a PNG
// file, as the self-test's screen captures need.
#include "ui/ui_element.h"

namespace ui {

struct RenderTargetBitmap {
  // False when the element is not shown in a window or the file cannot be
  // written.
  static bool RenderToPng(UIElement const& element, hstring_view path);
};

}  // namespace ui
