#pragma once
// Windows virtual-key codes, as the session protocol carries them, and the X
// keysyms of the keys they name.
#include <X11/X.h>

#include <cstdint>

namespace hv::platform::x11 {

// Which keyboard the punctuation codes stand for. Windows gives the keys
// right of the letters different codes per layout; the host's layout decides
// which character a code types, as it does on Windows.
enum class KeyLayout { us, turkishQ };

// NoSymbol when the code names no key.
KeySym keysymOf(std::uint16_t virtualKey, KeyLayout layout);
// A second choice for keymaps that lack the first (right Alt is AltGr on
// many layouts); NoSymbol when there is none.
KeySym alternativeKeysymOf(std::uint16_t virtualKey);

}  // namespace hv::platform::x11
