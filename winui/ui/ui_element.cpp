/*
 * Public UIElement methods that forward to UIElementImpl through E: visibility and opacity,
 * layout, position transforms, focus, tab stops, events, pointer capture, drag settings and the
 * context flyout. Rarely used events and settings live in a separate extras block. Adding a
 * handler or setting a value creates it through extras(), while reading or removing goes through
 * extrasIfAny and never creates it, so an element that never set them reads false or null.
 */
#include "ui/ui_element.h"

#include "ui/detail/element.h"
#include "ui/detail/chrome.h"
#include "ui/detail/control_impl.h"
#include "ui/detail/layout_root.h"
#include "ui/detail/pointer_routing.h"
#include "ui/flyout.h"
#include "ui/detail/window_impl.h"
#include "ui/window.h"

namespace ui {

using detail::UIElementImpl;

UI_DEFINE_IS_TYPE(UIElement, UIElementImpl)

namespace {
UIElementImpl* E(UIElement const& h) { return detail::impl_of<UIElementImpl>(h); }
}  // namespace

ui::Visibility UIElement::Visibility() const { return E(*this)->visibility; }
void UIElement::Visibility(ui::Visibility v) const { E(*this)->setVisibility(v); }
double UIElement::Opacity() const { return E(*this)->opacity; }
void UIElement::Opacity(double v) const { E(*this)->setOpacity(v); }
bool UIElement::IsHitTestVisible() const { return E(*this)->hitTestVisible; }
void UIElement::IsHitTestVisible(bool v) const { E(*this)->setHitTestVisible(v); }

Size UIElement::DesiredSize() const { return E(*this)->desiredSize(); }
Size UIElement::RenderSize() const { return E(*this)->renderSize(); }
void UIElement::Measure(Size available) const { E(*this)->measure(available); }
void UIElement::Arrange(Rect finalRect) const { E(*this)->arrange(finalRect); }
void UIElement::InvalidateMeasure() const { E(*this)->invalidateMeasure(); }
void UIElement::InvalidateArrange() const { E(*this)->invalidateArrange(); }

// An element not attached to a layout root runs no pass.
void UIElement::UpdateLayout() const {
  if (auto* root = E(*this)->root()) root->runPass();
}

// The transform is a pure offset between origins in the root. This at (30, 50) and visual at (10,
// 20) give (20, 30); a null visual gives the offset from the root itself.
GeneralTransform UIElement::TransformToVisual(UIElement const& visual) const {
  Point a = E(*this)->originInRoot();
  if (!visual) return GeneralTransform(a);
  Point b = E(visual)->originInRoot();
  return GeneralTransform({a.X - b.X, a.Y - b.Y});
}

// Null while the element is not in a window.
ui::XamlRoot UIElement::XamlRoot() const {
  auto* w = E(*this)->window();
  if (!w) return nullptr;
  return ui::XamlRoot(detail::take, w->xamlRoot);
}

// Fails for a disabled or collapsed element, or when no widget can take focus.
bool UIElement::Focus(FocusState state) const {
  auto* e = E(*this);
  if (!e->effectiveEnabled() || e->isCollapsed()) return false;
  // An element a scroll viewer has not shown yet gets its widgets now.
  e->realizeDeferredWidgets();
  QWidget* target = e->focusTarget();
  if (!target) return false;
  // Keyboard focus shows the focus visuals, as focus reached by Tab does; focusing the
  // focused element again changes only how it shows it.
  if (target->hasFocus()) {
    e->focusChanged(true, state == FocusState::Keyboard);
    return true;
  }
  // Any state but Keyboard maps to OtherFocusReason. True means focus was requested, not that the
  // widget took it.
  target->setFocus(state == FocusState::Keyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
  return true;
}

// Only chrome and control elements carry a tab stop; others report false, and the setter ignores
// them.
bool UIElement::IsTabStop() const {
  if (auto* c = dynamic_cast<detail::ChromeImpl*>(E(*this))) return c->tabStop;
  if (auto* c = dynamic_cast<detail::ControlImpl*>(E(*this))) return c->tabStop;
  return false;
}
void UIElement::IsTabStop(bool v) const {
  if (auto* c = dynamic_cast<detail::ChromeImpl*>(E(*this))) c->setTabStop(v);
  else if (auto* c = dynamic_cast<detail::ControlImpl*>(E(*this))) c->setTabStop(v);
}

event_token UIElement::KeyDown(KeyEventHandler const& h) const { return E(*this)->keyDown.add(h); }
void UIElement::KeyDown(event_token const& t) const noexcept { E(*this)->keyDown.remove(t); }
event_token UIElement::KeyUp(KeyEventHandler const& h) const { return E(*this)->keyUp.add(h); }
void UIElement::KeyUp(event_token const& t) const noexcept { E(*this)->keyUp.remove(t); }

// Adding a handler creates the extras block; removing one from an element without it does nothing.
#define UI_EXTRA_EVENT(Name, member, Handler)                                                          \
  event_token UIElement::Name(Handler const& h) const { return E(*this)->extras().member.add(h); }     \
  void UIElement::Name(event_token const& t) const noexcept {                                          \
    if (auto* x = E(*this)->extrasIfAny()) x->member.remove(t);                                        \
  }
UI_EXTRA_EVENT(PointerPressed, pointerPressed, PointerEventHandler)
UI_EXTRA_EVENT(PointerMoved, pointerMoved, PointerEventHandler)
UI_EXTRA_EVENT(PointerReleased, pointerReleased, PointerEventHandler)
UI_EXTRA_EVENT(PointerWheelChanged, pointerWheel, PointerEventHandler)
UI_EXTRA_EVENT(PointerEntered, pointerEntered, PointerEventHandler)
UI_EXTRA_EVENT(PointerExited, pointerExited, PointerEventHandler)
UI_EXTRA_EVENT(PointerCaptureLost, pointerCaptureLost, PointerEventHandler)
UI_EXTRA_EVENT(Tapped, tapped, TappedEventHandler)
UI_EXTRA_EVENT(DoubleTapped, doubleTapped, DoubleTappedEventHandler)
UI_EXTRA_EVENT(RightTapped, rightTapped, RightTappedEventHandler)
UI_EXTRA_EVENT(GotFocus, gotFocus, RoutedEventHandler)
UI_EXTRA_EVENT(DragEnter, dragEnter, DragEventHandler)
UI_EXTRA_EVENT(DragOver, dragOver, DragEventHandler)
UI_EXTRA_EVENT(DragLeave, dragLeave, DragEventHandler)
UI_EXTRA_EVENT(Drop, drop, DragEventHandler)
UI_EXTRA_EVENT(DragStarting, dragStarting, DragStartingEventHandler)
UI_EXTRA_EVENT(LostFocus, lostFocus, RoutedEventHandler)
#undef UI_EXTRA_EVENT

bool UIElement::CapturePointer(ui::Pointer const&) const { return detail::capturePointer(*E(*this)); }
// The pointer argument is unused: both release calls drop any capture this element holds.
void UIElement::ReleasePointerCapture(ui::Pointer const&) const { detail::releasePointerCapture(E(*this)); }
void UIElement::ReleasePointerCaptures() const { detail::releasePointerCapture(E(*this)); }

// False until set, since no extras block means the setting was never made.
bool UIElement::AllowDrop() const {
  auto* x = E(*this)->extrasIfAny();
  return x && x->allowDrop;
}
void UIElement::AllowDrop(bool v) const { E(*this)->extras().allowDrop = v; }
bool UIElement::CanDrag() const {
  auto* x = E(*this)->extrasIfAny();
  return x && x->canDrag;
}
void UIElement::CanDrag(bool v) const { E(*this)->extras().canDrag = v; }

// Null when no extras block exists.
FlyoutBase UIElement::ContextFlyout() const {
  auto* x = E(*this)->extrasIfAny();
  return x ? x->contextFlyout.try_as<FlyoutBase>() : FlyoutBase(nullptr);
}
void UIElement::ContextFlyout(FlyoutBase const& v) const { E(*this)->extras().contextFlyout = v; }

// Positions come from the stored event state, measured against the given element.
PointerPoint PointerRoutedEventArgs::GetCurrentPoint(UIElement const& relativeTo) const {
  return PointerPoint(detail::positionRelativeTo(s_, &relativeTo), s_.properties, s_.pointerId);
}
Point TappedRoutedEventArgs::GetPosition(UIElement const& relativeTo) const {
  return detail::positionRelativeTo(s_, &relativeTo);
}

}  // namespace ui
