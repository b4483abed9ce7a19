#pragma once
// Qt key events to the Windows virtual-key codes and physical key status the
// program's handlers read.
#include "ui/detail/keyboard_layout.h"
#include "ui/events.h"

class QKeyEvent;

namespace ui::detail {

// The physical key's code when the platform says which key it was (X11),
// else the code of the key Qt reports.
VirtualKey virtualKeyOf(QKeyEvent const* e) noexcept;
CorePhysicalKeyStatus keyStatusOf(QKeyEvent const* e, bool down) noexcept;
// The X key code of the physical key; 0 when the platform gives none.
uint32_t nativeKeyOf(QKeyEvent const* e) noexcept;
// For an X11 key code (evdev code + 8): the layout's virtual key, the set-1
// scan code and whether it is an extended key. numLock picks the keypad's
// digits or its navigation keys. None for keys without a code.
struct PhysicalKey {
  VirtualKey key = VirtualKey::None;
  uint32_t scanCode = 0;
  bool extended = false;
};
PhysicalKey physicalKey(uint32_t x11KeyCode, bool numLock, KeyLayout layout = KeyLayout::us) noexcept;
// Whether the key's virtual key depends on the layout.
bool followsLayout(uint32_t x11KeyCode) noexcept;

}  // namespace ui::detail
