#pragma once
// UIElement: visibility, opacity, hit testing, keyboard events, focus and the
// public layout calls (Measure, Arrange, UpdateLayout).
#include "ui/drag_drop.h"
#include "ui/events.h"
#include "ui/input.h"
#include "ui/object.h"

namespace ui {

class XamlRoot;
class FlyoutBase;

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
  // Borders and panels (cards) can take the keyboard focus too; controls
  // have their own IsTabStop.
  bool IsTabStop() const;
  void IsTabStop(bool v) const;

  event_token KeyDown(KeyEventHandler const& h) const;
  void KeyDown(event_token const& t) const noexcept;
  event_token KeyUp(KeyEventHandler const& h) const;
  void KeyUp(event_token const& t) const noexcept;

  // Pointer input, routed from the element under the pointer (or the one
  // holding the capture) up through its parents until a handler marks it
  // handled. A handled press or release also skips the control's own reaction.
  event_token PointerPressed(PointerEventHandler const& h) const;
  void PointerPressed(event_token const& t) const noexcept;
  event_token PointerMoved(PointerEventHandler const& h) const;
  void PointerMoved(event_token const& t) const noexcept;
  event_token PointerReleased(PointerEventHandler const& h) const;
  void PointerReleased(event_token const& t) const noexcept;
  event_token PointerWheelChanged(PointerEventHandler const& h) const;
  void PointerWheelChanged(event_token const& t) const noexcept;
  // Raised on elements that show something (own a widget or a background).
  event_token PointerEntered(PointerEventHandler const& h) const;
  void PointerEntered(event_token const& t) const noexcept;
  event_token PointerExited(PointerEventHandler const& h) const;
  void PointerExited(event_token const& t) const noexcept;
  event_token PointerCaptureLost(PointerEventHandler const& h) const;
  void PointerCaptureLost(event_token const& t) const noexcept;
  // Moves and the release go to this element until the capture ends: by
  // ReleasePointerCapture (which raises PointerCaptureLost, as WinUI does),
  // by letting go of the buttons, or by another window taking the input.
  bool CapturePointer(ui::Pointer const& pointer) const;
  void ReleasePointerCapture(ui::Pointer const& pointer) const;
  void ReleasePointerCaptures() const;

  event_token Tapped(TappedEventHandler const& h) const;
  void Tapped(event_token const& t) const noexcept;
  event_token DoubleTapped(DoubleTappedEventHandler const& h) const;
  void DoubleTapped(event_token const& t) const noexcept;
  // Unless handled, opens the context flyout.
  event_token RightTapped(RightTappedEventHandler const& h) const;
  void RightTapped(event_token const& t) const noexcept;

  event_token GotFocus(RoutedEventHandler const& h) const;
  void GotFocus(event_token const& t) const noexcept;
  event_token LostFocus(RoutedEventHandler const& h) const;
  void LostFocus(event_token const& t) const noexcept;

  // Drop target: DragEnter, DragOver, DragLeave and Drop are raised while
  // AllowDrop is on (here or on an ancestor); a drop lands when a handler set
  // an AcceptedOperation.
  bool AllowDrop() const;
  void AllowDrop(bool v) const;
  event_token DragEnter(DragEventHandler const& h) const;
  void DragEnter(event_token const& t) const noexcept;
  event_token DragOver(DragEventHandler const& h) const;
  void DragOver(event_token const& t) const noexcept;
  event_token DragLeave(DragEventHandler const& h) const;
  void DragLeave(event_token const& t) const noexcept;
  event_token Drop(DragEventHandler const& h) const;
  void Drop(event_token const& t) const noexcept;
  // Drag source: pressing and moving the pointer raises DragStarting, whose
  // handler fills the data (or cancels).
  bool CanDrag() const;
  void CanDrag(bool v) const;
  event_token DragStarting(DragStartingEventHandler const& h) const;
  void DragStarting(event_token const& t) const noexcept;

  // Opened by a right click, the Menu key or Shift+F10 on the element.
  FlyoutBase ContextFlyout() const;
  void ContextFlyout(FlyoutBase const& v) const;
};

}  // namespace ui
