#pragma once
// Event arguments and the handler list behind every event. Adding a handler
// returns a token; removing by token is safe from inside a handler. A raise
// works on a snapshot, so handlers added or removed meanwhile take effect from
// the next raise, as with the projection's events.
#include <atomic>
#include <functional>
#include <vector>

#include "ui/object.h"

namespace ui {

class RoutedEventArgs {
 public:
  RoutedEventArgs() = default;
  explicit RoutedEventArgs(IInspectable source) : source_(std::move(source)) {}
  IInspectable OriginalSource() const { return source_; }

 private:
  IInspectable source_;
};

class SizeChangedEventArgs : public RoutedEventArgs {
 public:
  SizeChangedEventArgs(IInspectable source, Size previous, Size next)
      : RoutedEventArgs(std::move(source)), previous_(previous), new_(next) {}
  Size PreviousSize() const { return previous_; }
  Size NewSize() const { return new_; }

 private:
  Size previous_;
  Size new_;
};

class TextChangedEventArgs : public RoutedEventArgs {
  using RoutedEventArgs::RoutedEventArgs;
};

// Windows virtual-key codes, so key handling reads as on the original platform.
enum class VirtualKey : int32_t {
  None = 0,
  Back = 8,
  Tab = 9,
  Clear = 12,
  Enter = 13,
  Shift = 16,
  Control = 17,
  Menu = 18,
  Pause = 19,
  CapitalLock = 20,
  Escape = 27,
  Space = 32,
  PageUp = 33,
  PageDown = 34,
  End = 35,
  Home = 36,
  Left = 37,
  Up = 38,
  Right = 39,
  Down = 40,
  Snapshot = 44,
  Insert = 45,
  Delete = 46,
  Number0 = 48,
  Number1 = 49,
  Number2 = 50,
  Number3 = 51,
  Number4 = 52,
  Number5 = 53,
  Number6 = 54,
  Number7 = 55,
  Number8 = 56,
  Number9 = 57,
  A = 65,
  B = 66,
  C = 67,
  D = 68,
  E = 69,
  F = 70,
  G = 71,
  H = 72,
  I = 73,
  J = 74,
  K = 75,
  L = 76,
  M = 77,
  N = 78,
  O = 79,
  P = 80,
  Q = 81,
  R = 82,
  S = 83,
  T = 84,
  U = 85,
  V = 86,
  W = 87,
  X = 88,
  Y = 89,
  Z = 90,
  LeftWindows = 91,
  RightWindows = 92,
  Application = 93,
  NumberPad0 = 96,
  NumberPad1 = 97,
  NumberPad2 = 98,
  NumberPad3 = 99,
  NumberPad4 = 100,
  NumberPad5 = 101,
  NumberPad6 = 102,
  NumberPad7 = 103,
  NumberPad8 = 104,
  NumberPad9 = 105,
  Multiply = 106,
  Add = 107,
  Separator = 108,
  Subtract = 109,
  Decimal = 110,
  Divide = 111,
  F1 = 112,
  F2 = 113,
  F3 = 114,
  F4 = 115,
  F5 = 116,
  F6 = 117,
  F7 = 118,
  F8 = 119,
  F9 = 120,
  F10 = 121,
  F11 = 122,
  F12 = 123,
  F13 = 124,
  F14 = 125,
  F15 = 126,
  F16 = 127,
  F17 = 128,
  F18 = 129,
  F19 = 130,
  F20 = 131,
  F21 = 132,
  F22 = 133,
  F23 = 134,
  F24 = 135,
  NumberKeyLock = 144,
  Scroll = 145,
  LeftShift = 160,
  RightShift = 161,
  LeftControl = 162,
  RightControl = 163,
  LeftMenu = 164,
  RightMenu = 165,
  // Punctuation keys have no names in WinUI's enumeration; their codes are
  // those of the US layout's keys (VK_OEM_1 ...).
};

// The physical key: its scan code (PC set 1, without the E0 prefix, which
// IsExtendedKey carries) and repeat state, as CorePhysicalKeyStatus.
struct CorePhysicalKeyStatus {
  uint32_t RepeatCount = 1;
  uint32_t ScanCode = 0;
  bool IsExtendedKey = false;
  bool IsMenuKeyDown = false;
  bool WasKeyDown = false;
  bool IsKeyReleased = false;
};

// Key is the Windows virtual-key code of the physical key, as the US layout
// names it, whatever the keyboard layout types: a remote computer is sent
// what the key is. Left and right modifier keys both give Shift, Control or
// Menu; KeyStatus tells them apart (scan code, extended flag).
class KeyRoutedEventArgs : public RoutedEventArgs {
 public:
  KeyRoutedEventArgs(IInspectable source, VirtualKey key, bool repeat, CorePhysicalKeyStatus status = {},
                     uint32_t nativeKeyCode = 0)
      : RoutedEventArgs(std::move(source)), key_(key), repeat_(repeat), status_(status), native_(nativeKeyCode) {}
  VirtualKey Key() const { return key_; }
  VirtualKey OriginalKey() const { return key_; }
  bool IsRepeat() const { return repeat_; }
  CorePhysicalKeyStatus KeyStatus() const { return status_; }
  // The platform's own code of the physical key (an X key code, 8..255):
  // the same at its press, repeats and release whatever the keymap or the
  // layout did meanwhile, where Key() follows them. 0 when the platform
  // names no key (offscreen platform, synthetic events).
  uint32_t NativeKeyCode() const { return native_; }
  bool Handled() const { return handled_; }
  void Handled(bool v) const { handled_ = v; }

 private:
  VirtualKey key_;
  bool repeat_;
  CorePhysicalKeyStatus status_;
  uint32_t native_;
  mutable bool handled_ = false;
};

using RoutedEventHandler = std::function<void(IInspectable const&, RoutedEventArgs const&)>;
using SizeChangedEventHandler = std::function<void(IInspectable const&, SizeChangedEventArgs const&)>;
using TextChangedEventHandler = std::function<void(IInspectable const&, TextChangedEventArgs const&)>;
using KeyEventHandler = std::function<void(IInspectable const&, KeyRoutedEventArgs const&)>;

namespace detail {

int64_t nextEventToken() noexcept;

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  event_token add(Handler h) {
    event_token t{nextEventToken()};
    handlers_.emplace_back(t.value, std::move(h));
    return t;
  }
  void remove(event_token t) noexcept {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (it->first == t.value) {
        handlers_.erase(it);
        return;
      }
    }
  }
  bool empty() const noexcept { return handlers_.empty(); }
  void clear() noexcept { handlers_.clear(); }
  void operator()(Args... args) const {
    if (handlers_.empty()) return;
    auto snapshot = handlers_;
    for (auto& h : snapshot) h.second(args...);
  }

 private:
  std::vector<std::pair<int64_t, Handler>> handlers_;
};

}  // namespace detail
}  // namespace ui
