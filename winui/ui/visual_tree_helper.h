#pragma once
// VisualTreeHelper: the element tree as the layer shows it. A content
// control's child is its content (text content appears as a TextBlock).
#include "ui/ui_element.h"

namespace ui {

struct VisualTreeHelper {
  static int32_t GetChildrenCount(DependencyObject const& reference);
  static DependencyObject GetChild(DependencyObject const& reference, int32_t index);
  static DependencyObject GetParent(DependencyObject const& reference);
};

}  // namespace ui
