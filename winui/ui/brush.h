#pragma once
// Brushes. Only solid colours are needed; a brush's own Opacity multiplies
// its colour's alpha when painted.
#include "ui/object.h"

namespace ui {

class Brush : public DependencyObject {
  UI_HANDLE(Brush, DependencyObject)
  double Opacity() const;
  void Opacity(double v) const;
};

class SolidColorBrush : public Brush {
  UI_HANDLE(SolidColorBrush, Brush)
  SolidColorBrush();
  explicit SolidColorBrush(ui::Color c);
  ui::Color Color() const;
  void Color(ui::Color c) const;
};

}  // namespace ui
