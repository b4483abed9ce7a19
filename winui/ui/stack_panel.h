#pragma once
// StackPanel: children one after another with spacing between the visible
// ones; collapsed children take no room and no spacing.
#include "ui/panel.h"

namespace ui {

class StackPanel : public Panel {
  UI_HANDLE(StackPanel, Panel)
  StackPanel();
  ui::Orientation Orientation() const;
  void Orientation(ui::Orientation v) const;
  double Spacing() const;
  void Spacing(double v) const;
  ui::Thickness Padding() const;
  void Padding(ui::Thickness const& v) const;
  Brush BorderBrush() const;
  void BorderBrush(Brush const& v) const;
  ui::Thickness BorderThickness() const;
  void BorderThickness(ui::Thickness const& v) const;
  ui::CornerRadius CornerRadius() const;
  void CornerRadius(ui::CornerRadius const& v) const;
};

}  // namespace ui
