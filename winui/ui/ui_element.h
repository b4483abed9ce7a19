#pragma once
// UIElement: visibility, opacity, hit testing, keyboard events, focus and the
// public layout calls (Measure, Arrange, UpdateLayout).
#include "ui/events.h"
#include "ui/object.h"

namespace ui {

class XamlRoot;

// The offset from one element to another, as TransformToVisual gives it.
class GeneralTransform {
 public:
  GeneralTransform() = default;
  explicit GeneralTransform(Point offset) : offset_(offset) {}
  Point TransformPoint(Point p) const { return {p.X + offset_.X, p.Y + offset_.Y}; }
  Rect TransformBounds(Rect r) const { return {r.X + offset_.X, r.Y + offset_.Y, r.Width, r.Height}; }

 private:
  Point offset_;
};

class UIElement : public DependencyObject {
  UI_HANDLE(UIElement, DependencyObject)

  ui::Visibility Visibility() const;
  void Visibility(ui::Visibility v) const;
  double Opacity() const;
  void Opacity(double v) const;
  bool IsHitTestVisible() const;
  void IsHitTestVisible(bool v) const;

  Size DesiredSize() const;
  Size RenderSize() const;
  void Measure(Size available) const;
  void Arrange(Rect finalRect) const;
  // Runs a layout pass now when the element is shown in a window.
  void UpdateLayout() const;
  void InvalidateMeasure() const;
  void InvalidateArrange() const;
  // The transform from this element to `visual`, or to the top of the tree
  // (window content or popup) when `visual` is empty.
  GeneralTransform TransformToVisual(UIElement const& visual) const;

  ui::XamlRoot XamlRoot() const;
  // Gives keyboard focus to the element or its first focusable descendant.
  bool Focus(FocusState state) const;

  event_token KeyDown(KeyEventHandler const& h) const;
  void KeyDown(event_token const& t) const noexcept;
  event_token KeyUp(KeyEventHandler const& h) const;
  void KeyUp(event_token const& t) const noexcept;
};

}  // namespace ui
