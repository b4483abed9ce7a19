#pragma once
// Routes Qt's mouse, wheel, hover and focus events through the element tree
// as WinUI's pointer, tap and focus events, and keeps the pointer capture.
#include <QPointF>

#include "ui/input.h"

class QMouseEvent;
class QWheelEvent;

namespace ui::detail {

class UIElementImpl;

// Each returns true when a handler marked the event handled.
bool routeMouse(UIElementImpl& hit, QMouseEvent* e);
bool routeWheel(UIElementImpl& hit, QWheelEvent* e);
// After a release: Tapped or RightTapped (and the context flyout) when the
// press began on the same element.
void routeTap(UIElementImpl& hit, QMouseEvent* e);
void raiseHover(UIElementImpl& e, bool entered, QPointF local);
void raiseFocus(UIElementImpl& e, bool got);

// CapturePointer: only while a button is down, as in WinUI.
bool capturePointer(UIElementImpl& e);
// Ends the capture held by `e` (any element when null) and raises
// PointerCaptureLost on it.
void releasePointerCapture(UIElementImpl* e);
UIElementImpl* pointerCapture() noexcept;
// Opens the context flyout of the element or its nearest ancestor that has
// one; false when there is none.
bool openContextFlyout(UIElementImpl& from);

}  // namespace ui::detail
