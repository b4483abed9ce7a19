/*
 * Turns Qt mouse and wheel events into the element tree's pointer events. routeMouse and
 * routeWheel build a sample in root coordinates and send it to the capturing element if there is
 * one, else to the hit element. From there it bubbles up the parents until a handler marks it
 * handled. One shared State holds the capture, the element where the last press began, the buttons
 * down and the last event routed. Presses, the taps routeTap raises on release and drag start all
 * read that state. Capture needs a button held and ends when the last button is released, when
 * another window takes focus or when another element captures, each time raising
 * PointerCaptureLost.
 */
#include "ui/detail/pointer_routing.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

#include "ui/detail/drag_routing.h"
#include "ui/detail/element.h"
#include "ui/flyout.h"
#include "ui/input_keyboard_source.h"
#include "ui/ui_element.h"

namespace ui::detail {

namespace {

struct State {
  // Weak, so an element destroyed while holding capture simply stops being captured.
  std::weak_ptr<Object> capture;
  std::weak_ptr<Object> pressed;  // where the last press began, for taps
  // Set by a left double-click so that the release after it raises no Tapped.
  bool suppressTap = false;
  // The buttons held at the last routed mouse event; hover and capture read them.
  Qt::MouseButtons buttons;
  // The event last routed: Qt hands an ignored event on to the parent
  // widgets, which must not route it again.
  QEvent::Type lastType = QEvent::None;
  quint64 lastStamp = 0;
  QPointF lastGlobal;
  bool watching = false;
};

State& state() {
  static State s;
  return s;
}

// An event with the same type, timestamp and global position as the last one counts as the same
// event handed on by Qt. Anything else is recorded as the new last event.
bool alreadyRouted(QEvent::Type type, quint64 stamp, QPointF global) {
  State& s = state();
  if (s.lastType == type && s.lastStamp == stamp && s.lastGlobal == global) return true;
  s.lastType = type;
  s.lastStamp = stamp;
  s.lastGlobal = global;
  return false;
}

VirtualKeyModifiers modifiersOf(Qt::KeyboardModifiers m) {
  VirtualKeyModifiers v = VirtualKeyModifiers::None;
  // Alt maps to Menu and Meta to Windows.
  if (m & Qt::ControlModifier) v = v | VirtualKeyModifiers::Control;
  if (m & Qt::AltModifier) v = v | VirtualKeyModifiers::Menu;
  if (m & Qt::ShiftModifier) v = v | VirtualKeyModifiers::Shift;
  if (m & Qt::MetaModifier) v = v | VirtualKeyModifiers::Windows;
  return v;
}

PointerUpdateKind kindOf(QEvent::Type t, Qt::MouseButton b) {
  // A double-click counts as a press; a move reports Other whatever button is held.
  bool down = t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick;
  if (t == QEvent::MouseMove) return PointerUpdateKind::Other;
  switch (b) {
    case Qt::LeftButton: return down ? PointerUpdateKind::LeftButtonPressed : PointerUpdateKind::LeftButtonReleased;
    case Qt::RightButton: return down ? PointerUpdateKind::RightButtonPressed : PointerUpdateKind::RightButtonReleased;
    case Qt::MiddleButton: return down ? PointerUpdateKind::MiddleButtonPressed : PointerUpdateKind::MiddleButtonReleased;
    case Qt::XButton1: return down ? PointerUpdateKind::XButton1Pressed : PointerUpdateKind::XButton1Released;
    case Qt::XButton2: return down ? PointerUpdateKind::XButton2Pressed : PointerUpdateKind::XButton2Released;
    default: return PointerUpdateKind::Other;
  }
}

PointerSample sampleOf(UIElementImpl& hit, QPointF local, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  PointerSample s;
  Point o = hit.originInRoot();
  // The position is in root coordinates: the hit element's origin in the root plus the local
  // position.
  s.rootPosition = {o.X + local.x(), o.Y + local.y()};
  s.properties.IsLeftButtonPressed_ = buttons & Qt::LeftButton;
  s.properties.IsRightButtonPressed_ = buttons & Qt::RightButton;
  s.properties.IsMiddleButtonPressed_ = buttons & Qt::MiddleButton;
  s.properties.IsXButton1Pressed_ = buttons & Qt::XButton1;
  s.properties.IsXButton2Pressed_ = buttons & Qt::XButton2;
  s.modifiers = modifiersOf(mods);
  s.contact = buttons != Qt::NoButton;
  return s;
}

using PointerEvent = Event<IInspectable const&, PointerRoutedEventArgs const&>;

// Raises the event on `from` and its ancestors until one marks it handled.
template <class Args, class Pick>
bool bubble(UIElementImpl& from, Args const& args, Pick pick) {
  std::vector<std::shared_ptr<UIElementImpl>> route;
  // The route is fixed and held alive before any handler runs, so a handler that removes elements
  // from the tree neither cuts the walk short nor frees an element still being raised.
  for (auto* e = &from; e; e = e->parent()) route.push_back(e->self());
  for (auto& e : route) {
    // Elements without extras have no handlers and are passed over.
    if (auto* x = e->extrasIfAny()) pick(*x)(e->handle(), args);
    if (args.Handled()) return true;
  }
  return false;
}

std::shared_ptr<UIElementImpl> captured() {
  return std::static_pointer_cast<UIElementImpl>(state().capture.lock());
}

// Another window taking the input ends the capture, once.
void watchFocusWindow() {
  State& s = state();
  // Connects only once, and only when an application object exists.
  if (s.watching || !qApp) return;
  s.watching = true;
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow*) {
    if (state().capture.lock()) releasePointerCapture(nullptr);
  });
}

}  // namespace

Point positionRelativeTo(PointerSample const& s, UIElement const* relativeTo) {
  // A null or empty element gives root coordinates. Otherwise its origin is subtracted: root
  // position (50,30) with origin (20,10) gives (30,20).
  if (!relativeTo || !*relativeTo) return s.rootPosition;
  Point o = impl_of<UIElementImpl>(*relativeTo)->originInRoot();
  return {s.rootPosition.X - o.X, s.rootPosition.Y - o.Y};
}

bool routeMouse(UIElementImpl& hit, QMouseEvent* e) {
  if (alreadyRouted(e->type(), e->timestamp(), e->globalPosition())) return false;
  State& st = state();
  st.buttons = e->buttons();
  noteInputModifiers(static_cast<uint32_t>(e->modifiers().toInt()));
  auto cap = captured();
  UIElementImpl& target = cap ? *cap : hit;
  // The sample uses the hit element's local position; it lands in root coordinates, so it holds
  // for a capturing target too.
  PointerSample s = sampleOf(hit, e->position(), e->buttons(), e->modifiers());
  s.properties.PointerUpdateKind_ = kindOf(e->type(), e->button());
  PointerRoutedEventArgs args(target.handle(), s);
  bool handled = false;
  // Keeps the target alive while handlers run.
  auto keep = target.self();
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Only a real press records where a tap may begin and goes to drag routing; a double-click
      // is raised as a press as well.
      if (e->type() == QEvent::MouseButtonPress) {
        st.pressed = hit.weak_from_this();
        st.suppressTap = false;
        dragPressed(hit, e);
      }
      handled = bubble(target, args, [](ElementExtras& x) -> PointerEvent& { return x.pointerPressed; });
      // DoubleTapped bubbles from the hit element, never from the capture, and marks the coming
      // release as no tap.
      if (e->type() == QEvent::MouseButtonDblClick && e->button() == Qt::LeftButton) {
        st.suppressTap = true;
        DoubleTappedRoutedEventArgs tap(hit.handle(), s);
        handled = bubble(hit, tap, [](ElementExtras& x) -> auto& { return x.doubleTapped; }) || handled;
      }
      break;
    case QEvent::MouseButtonRelease:
      handled = bubble(target, args, [](ElementExtras& x) -> PointerEvent& { return x.pointerReleased; });
      // Letting go of the last button ends a capture, as in WinUI.
      if (e->buttons() == Qt::NoButton && captured()) releasePointerCapture(nullptr);
      break;
    case QEvent::MouseMove:
      handled = bubble(target, args, [](ElementExtras& x) -> PointerEvent& { return x.pointerMoved; });
      // A drag may start only without capture, and from the element where the press began.
      if (!cap)
        if (auto p = std::static_pointer_cast<UIElementImpl>(st.pressed.lock())) maybeStartDrag(*p, e);
      break;
    default: break;
  }
  return handled;
}

bool routeWheel(UIElementImpl& hit, QWheelEvent* e) {
  if (alreadyRouted(e->type(), e->timestamp(), e->globalPosition())) return false;
  auto cap = captured();
  UIElementImpl& target = cap ? *cap : hit;
  PointerSample s = sampleOf(hit, e->position(), e->buttons(), e->modifiers());
  QPoint d = e->angleDelta();
  // The larger axis wins: an angleDelta of (0,120) is a vertical wheel delta of 120.
  bool horizontal = std::abs(d.x()) > std::abs(d.y());
  s.properties.IsHorizontalMouseWheel_ = horizontal;
  s.properties.MouseWheelDelta_ = horizontal ? d.x() : d.y();
  PointerRoutedEventArgs args(target.handle(), s);
  auto keep = target.self();
  return bubble(target, args, [](ElementExtras& x) -> PointerEvent& { return x.pointerWheel; });
}

void routeTap(UIElementImpl& hit, QMouseEvent* e) {
  State& st = state();
  auto pressed = std::static_pointer_cast<UIElementImpl>(st.pressed.lock());
  // Returns while any button is still held. Once all are up the press is forgotten, whether a tap
  // follows or not.
  if (e->buttons() != Qt::NoButton) return;
  st.pressed.reset();
  if (!pressed || pressed.get() != &hit || st.suppressTap) {
    st.suppressTap = false;
    return;
  }
  QWidget* w = hit.widget();
  // A release outside the pressed element's widget is no tap.
  if (!w || !w->rect().contains(e->position().toPoint())) return;
  PointerSample s = sampleOf(hit, e->position(), e->buttons(), e->modifiers());
  auto keep = hit.self();
  if (e->button() == Qt::LeftButton) {
    TappedRoutedEventArgs args(hit.handle(), s);
    bubble(hit, args, [](ElementExtras& x) -> auto& { return x.tapped; });
  } else if (e->button() == Qt::RightButton) {
    RightTappedRoutedEventArgs args(hit.handle(), s);
    // A right tap no handler claimed opens the nearest context flyout.
    if (!bubble(hit, args, [](ElementExtras& x) -> auto& { return x.rightTapped; })) openContextFlyout(hit);
  }
}

void raiseHover(UIElementImpl& e, bool entered, QPointF local) {
  auto* x = e.extrasIfAny();
  if (!x) return;
  // Hover is raised on the element alone, not bubbled; the buttons come from the last routed event
  // and the modifiers from Qt's current state.
  PointerSample s = sampleOf(e, local, state().buttons, QGuiApplication::keyboardModifiers());
  PointerRoutedEventArgs args(e.handle(), s);
  auto keep = e.self();
  (entered ? x->pointerEntered : x->pointerExited)(e.handle(), args);
}

void raiseFocus(UIElementImpl& e, bool got) {
  RoutedEventArgs args(e.handle());
  std::vector<std::shared_ptr<UIElementImpl>> route;
  for (auto* p = &e; p; p = p->parent()) route.push_back(p->self());
  // Focus changes reach every ancestor; there is no Handled check to stop them.
  for (auto& p : route)
    if (auto* x = p->extrasIfAny()) (got ? x->gotFocus : x->lostFocus)(p->handle(), args);
}

bool capturePointer(UIElementImpl& e) {
  State& st = state();
  // Fails unless a button is down, by the last routed event or by Qt's own state.
  if (st.buttons == Qt::NoButton && QGuiApplication::mouseButtons() == Qt::NoButton) return false;
  auto old = captured();
  // Capturing again with the holder raises nothing; a different holder first gets
  // PointerCaptureLost.
  if (old.get() == &e) return true;
  if (old) releasePointerCapture(old.get());
  watchFocusWindow();
  st.capture = e.weak_from_this();
  return true;
}

void releasePointerCapture(UIElementImpl* e) {
  auto cap = captured();
  // Null releases any capture; an element releases only a capture it holds.
  if (!cap || (e && cap.get() != e)) return;
  // The capture is cleared before PointerCaptureLost is raised, so its handlers see no capture.
  state().capture.reset();
  PointerSample s = sampleOf(*cap, cap->widget() ? cap->widget()->mapFromGlobal(QCursor::pos()) : QPointF(), state().buttons,
                             QGuiApplication::keyboardModifiers());
  PointerRoutedEventArgs args(cap->handle(), s);
  bubble(*cap, args, [](ElementExtras& x) -> PointerEvent& { return x.pointerCaptureLost; });
}

UIElementImpl* pointerCapture() noexcept { return captured().get(); }

bool openContextFlyout(UIElementImpl& from) {
  // The first ancestor whose context flyout is a FlyoutBase shows it at itself; true when one was
  // shown.
  for (auto* e = &from; e; e = e->parent()) {
    auto* x = e->extrasIfAny();
    if (!x || !x->contextFlyout) continue;
    if (auto f = x->contextFlyout.try_as<FlyoutBase>()) {
      f.ShowAt(FrameworkElement(take, e->self()));
      return true;
    }
  }
  return false;
}

}  // namespace ui::detail
