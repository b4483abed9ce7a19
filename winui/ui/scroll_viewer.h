#pragma once
// ScrollViewer: shows part of a larger content and scrolls it with the wheel
// or its bars. Horizontal scrolling is off and vertical on by default.
#include <optional>

#include "ui/control.h"

namespace ui {

class ScrollViewerViewChangedEventArgs {
 public:
  bool IsIntermediate() const { return false; }
};

class ScrollViewer : public ContentControl {
  UI_HANDLE(ScrollViewer, ContentControl)
  ScrollViewer();
  ScrollBarVisibility HorizontalScrollBarVisibility() const;
  void HorizontalScrollBarVisibility(ScrollBarVisibility v) const;
  ScrollBarVisibility VerticalScrollBarVisibility() const;
  void VerticalScrollBarVisibility(ScrollBarVisibility v) const;
  double HorizontalOffset() const;
  double VerticalOffset() const;
  double ExtentWidth() const;
  double ExtentHeight() const;
  double ViewportWidth() const;
  double ViewportHeight() const;
  double ScrollableWidth() const;
  double ScrollableHeight() const;
  // Scrolls to the given offsets (kept within range); zoom is not supported
  // and ignored.
  bool ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                  std::optional<float> zoomFactor, bool disableAnimation = true) const;
  event_token ViewChanged(
      std::function<void(IInspectable const&, ScrollViewerViewChangedEventArgs const&)> const& h) const;
  void ViewChanged(event_token const& t) const noexcept;
};

}  // namespace ui
