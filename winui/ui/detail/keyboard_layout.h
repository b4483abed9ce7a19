#pragma once
// Which keyboard layout the X server's active group follows, as far as the
// virtual-key codes care: Windows gives the keys right of the letters other
// codes on a Turkish Q keyboard than on a US one.
#include <cstdint>

namespace ui::detail {

enum class KeyLayout { us, turkishQ };

// The layout of the group that the key event's X state (nativeModifiers)
// names, read from the server's keymap now; us off X11.
KeyLayout keyLayoutOf(uint32_t x11State) noexcept;

}  // namespace ui::detail
