#pragma once
// Border: one child inside padding and a border with per-corner radius; the
// background may be translucent.
#include "ui/brush.h"
#include "ui/framework_element.h"

namespace ui {

class Border : public FrameworkElement {
  UI_HANDLE(Border, FrameworkElement)
  Border();
  UIElement Child() const;
  void Child(UIElement const& v) const;
  Brush Background() const;
  void Background(Brush const& v) const;
  Brush BorderBrush() const;
  void BorderBrush(Brush const& v) const;
  ui::Thickness BorderThickness() const;
  void BorderThickness(ui::Thickness const& v) const;
  ui::Thickness Padding() const;
  void Padding(ui::Thickness const& v) const;
  ui::CornerRadius CornerRadius() const;
  void CornerRadius(ui::CornerRadius const& v) const;
};

}  // namespace ui
