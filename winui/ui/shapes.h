#pragma once
// Shapes: Ellipse, Rectangle and Path (with the path mini-language M, L, H,
// V, C, Z, upper case absolute and lower case relative), filled and
// stroked.
#include "ui/brush.h"
#include "ui/framework_element.h"
#include "ui/image.h"

namespace ui {

enum class PenLineJoin { Miter, Bevel, Round };

// A parsed path; Parse fails with E_INVALIDARG on text it does not read.
class Geometry : public DependencyObject {
  UI_HANDLE(Geometry, DependencyObject)
  static Geometry Parse(hstring_view pathData);
  Rect Bounds() const;
};

class Shape : public FrameworkElement {
  UI_HANDLE(Shape, FrameworkElement)
  Brush Fill() const;
  void Fill(Brush const& v) const;
  Brush Stroke() const;
  void Stroke(Brush const& v) const;
  double StrokeThickness() const;
  void StrokeThickness(double v) const;
  PenLineJoin StrokeLineJoin() const;
  void StrokeLineJoin(PenLineJoin v) const;
  ui::Stretch Stretch() const;
  void Stretch(ui::Stretch v) const;
};

class Ellipse : public Shape {
  UI_HANDLE(Ellipse, Shape)
  Ellipse();
};

class Rectangle : public Shape {
  UI_HANDLE(Rectangle, Shape)
  Rectangle();
  double RadiusX() const;
  void RadiusX(double v) const;
  double RadiusY() const;
  void RadiusY(double v) const;
};

class Path : public Shape {
  UI_HANDLE(Path, Shape)
  Path();
  Geometry Data() const;
  void Data(Geometry const& v) const;
};

}  // namespace ui
