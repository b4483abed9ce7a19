/*
 * Pointer input model given to handlers: a detail::PointerSample taken when the event is routed
 * (root position, button properties, modifiers, pointer id, contact) is copied into each
 * PointerRoutedEventArgs or TappedRoutedEventArgs. Those arguments build Pointer and PointerPoint
 * values from the sample only when asked and give positions relative to a chosen element. Handled
 * is a mutable flag, so a handler that receives a const reference can still mark the event
 * handled. Double taps and right taps reuse the tap arguments under types of their own.
 */
#pragma once
// Pointer and tap input: Pointer, PointerPoint and the routed event
// arguments of PointerPressed/Moved/Released/WheelChanged/Entered/Exited/
// CaptureLost, Tapped, DoubleTapped and RightTapped; focus events.
#include <cstdint>
#include <functional>

#include "ui/events.h"

namespace ui {

class UIElement;

enum class PointerDeviceType { Touch, Pen, Mouse };
enum class PointerUpdateKind {
  Other,
  LeftButtonPressed,
  LeftButtonReleased,
  RightButtonPressed,
  RightButtonReleased,
  MiddleButtonPressed,
  MiddleButtonReleased,
  XButton1Pressed,
  XButton1Released,
  XButton2Pressed,
  XButton2Released
};

// Windows' key modifier flags.
enum class VirtualKeyModifiers : uint32_t { None = 0, Control = 1, Menu = 2, Shift = 4, Windows = 8 };
// Combines flags bit by bit: Control | Shift gives 5, and (Control | Shift) & Shift gives Shift
// (4); a flag is set when the & result differs from None.
inline VirtualKeyModifiers operator|(VirtualKeyModifiers a, VirtualKeyModifiers b) {
  return static_cast<VirtualKeyModifiers>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
inline VirtualKeyModifiers operator&(VirtualKeyModifiers a, VirtualKeyModifiers b) {
  return static_cast<VirtualKeyModifiers>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

class Pointer {
 public:
  Pointer() = default;
  explicit Pointer(uint32_t id) : id_(id) {}
  uint32_t PointerId() const { return id_; }
  // Reports Mouse for every pointer, whatever device produced the sample.
  ui::PointerDeviceType PointerDeviceType() const { return PointerDeviceType::Mouse; }
  bool IsInContact() const { return contact_; }
  void setContact(bool v) { contact_ = v; }

 private:
  // Starts at 1, the same as PointerSample::pointerId, so a default Pointer and a default sample
  // name the same pointer.
  uint32_t id_ = 1;
  bool contact_ = false;
};

struct PointerPointProperties {
  bool IsLeftButtonPressed_ = false, IsRightButtonPressed_ = false, IsMiddleButtonPressed_ = false;
  bool IsXButton1Pressed_ = false, IsXButton2Pressed_ = false, IsHorizontalMouseWheel_ = false;
  int32_t MouseWheelDelta_ = 0;
  ui::PointerUpdateKind PointerUpdateKind_ = PointerUpdateKind::Other;
  bool IsLeftButtonPressed() const { return IsLeftButtonPressed_; }
  bool IsRightButtonPressed() const { return IsRightButtonPressed_; }
  bool IsMiddleButtonPressed() const { return IsMiddleButtonPressed_; }
  bool IsXButton1Pressed() const { return IsXButton1Pressed_; }
  bool IsXButton2Pressed() const { return IsXButton2Pressed_; }
  bool IsHorizontalMouseWheel() const { return IsHorizontalMouseWheel_; }
  // 120 per wheel notch; positive away from the user.
  int32_t MouseWheelDelta() const { return MouseWheelDelta_; }
  ui::PointerUpdateKind PointerUpdateKind() const { return PointerUpdateKind_; }
};

class PointerPoint {
 public:
  PointerPoint(Point position, PointerPointProperties props, uint32_t id) : position_(position), props_(props), id_(id) {}
  Point Position() const { return position_; }
  PointerPointProperties Properties() const { return props_; }
  uint32_t PointerId() const { return id_; }
  // Only the left, right and middle buttons count as contact here; a pointer with only an X button
  // down reads false.
  bool IsInContact() const {
    return props_.IsLeftButtonPressed_ || props_.IsRightButtonPressed_ || props_.IsMiddleButtonPressed_;
  }

 private:
  Point position_;
  PointerPointProperties props_;
  uint32_t id_;
};

namespace detail {
// Where the pointer was, in the coordinates of the top of the tree, and the
// element positions are taken against.
struct PointerSample {
  Point rootPosition;
  PointerPointProperties properties;
  VirtualKeyModifiers modifiers = VirtualKeyModifiers::None;
  // Copied into every Pointer that PointerRoutedEventArgs::Pointer builds, together with contact.
  uint32_t pointerId = 1;
  bool contact = false;
};
Point positionRelativeTo(PointerSample const& s, UIElement const* relativeTo);
}  // namespace detail

class PointerRoutedEventArgs : public RoutedEventArgs {
 public:
  PointerRoutedEventArgs(IInspectable source, detail::PointerSample s) : RoutedEventArgs(std::move(source)), s_(s) {}
  // Builds a new Pointer from the sample on every call, so id and contact always reflect the
  // routed sample and never a value set on an earlier copy.
  ui::Pointer Pointer() const {
    ui::Pointer p(s_.pointerId);
    p.setContact(s_.contact);
    return p;
  }
  // Position relative to `relativeTo`, or to the window content when empty.
  PointerPoint GetCurrentPoint(UIElement const& relativeTo) const;
  VirtualKeyModifiers KeyModifiers() const { return s_.modifiers; }
  bool Handled() const { return handled_; }
  // Const so handlers holding a const reference can set it; handled_ is mutable for this.
  void Handled(bool v) const { handled_ = v; }

 private:
  detail::PointerSample s_;
  mutable bool handled_ = false;
};

class TappedRoutedEventArgs : public RoutedEventArgs {
 public:
  TappedRoutedEventArgs(IInspectable source, detail::PointerSample s) : RoutedEventArgs(std::move(source)), s_(s) {}
  Point GetPosition(UIElement const& relativeTo) const;
  // Always Mouse, the same as Pointer::PointerDeviceType.
  ui::PointerDeviceType PointerDeviceType() const { return PointerDeviceType::Mouse; }
  bool Handled() const { return handled_; }
  void Handled(bool v) const { handled_ = v; }

 private:
  detail::PointerSample s_;
  mutable bool handled_ = false;
};
// Carries the same sample as a tap; only the type differs, so each event keeps its own handler
// signature.
class DoubleTappedRoutedEventArgs : public TappedRoutedEventArgs {
  using TappedRoutedEventArgs::TappedRoutedEventArgs;
};
class RightTappedRoutedEventArgs : public TappedRoutedEventArgs {
  using TappedRoutedEventArgs::TappedRoutedEventArgs;
};

using PointerEventHandler = std::function<void(IInspectable const&, PointerRoutedEventArgs const&)>;
using TappedEventHandler = std::function<void(IInspectable const&, TappedRoutedEventArgs const&)>;
using DoubleTappedEventHandler = std::function<void(IInspectable const&, DoubleTappedRoutedEventArgs const&)>;
using RightTappedEventHandler = std::function<void(IInspectable const&, RightTappedRoutedEventArgs const&)>;

}  // namespace ui
