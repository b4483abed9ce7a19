#pragma once
// Canvas: children at explicit positions. Canvas.ZIndex orders the children
// of any panel.
#include "ui/panel.h"

namespace ui {

class Canvas : public Panel {
  UI_HANDLE(Canvas, Panel)
  Canvas();
  static void SetLeft(UIElement const& e, double v);
  static double GetLeft(UIElement const& e);
  static void SetTop(UIElement const& e, double v);
  static double GetTop(UIElement const& e);
  static void SetZIndex(UIElement const& e, int32_t v);
  static int32_t GetZIndex(UIElement const& e);
};

}  // namespace ui
