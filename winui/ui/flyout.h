#pragma once
// Flyout: content shown next to a target element over the window, closed by
// a click outside it or Escape (light dismiss). Opening a flyout closes any
// other open flyout of the same window.
#include "ui/framework_element.h"
#include "ui/style.h"

namespace ui {

enum class FlyoutPlacementMode {
  Top,
  Bottom,
  Left,
  Right,
  Full,
  TopEdgeAlignedLeft,
  TopEdgeAlignedRight,
  BottomEdgeAlignedLeft,
  BottomEdgeAlignedRight,
  LeftEdgeAlignedTop,
  LeftEdgeAlignedBottom,
  RightEdgeAlignedTop,
  RightEdgeAlignedBottom,
  Auto
};

class FlyoutBase : public DependencyObject {
  UI_HANDLE(FlyoutBase, DependencyObject)
  void ShowAt(FrameworkElement const& target) const;
  void Hide() const;
  bool IsOpen() const;
  FrameworkElement Target() const;
  FlyoutPlacementMode Placement() const;
  void Placement(FlyoutPlacementMode v) const;
  event_token Opening(std::function<void(IInspectable const&, IInspectable const&)> const& h) const;
  void Opening(event_token const& t) const noexcept;
  event_token Opened(std::function<void(IInspectable const&, IInspectable const&)> const& h) const;
  void Opened(event_token const& t) const noexcept;
  event_token Closed(std::function<void(IInspectable const&, IInspectable const&)> const& h) const;
  void Closed(event_token const& t) const noexcept;
};

class Flyout : public FlyoutBase {
  UI_HANDLE(Flyout, FlyoutBase)
  Flyout();
  UIElement Content() const;
  void Content(UIElement const& v) const;
  // Setters for the box around the content: sizes, Margin, Padding, Background,
  // BorderBrush, BorderThickness, CornerRadius; unset ones keep the defaults.
  Style FlyoutPresenterStyle() const;
  void FlyoutPresenterStyle(Style const& v) const;
};

}  // namespace ui
