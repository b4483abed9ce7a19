#pragma once
// InputKeyboardSource: the state of a key as the input being handled sees
// it, for shortcuts read inside a key or pointer handler (Ctrl held while V
// goes down). The modifier keys come from the modifiers of the input event
// the layer routes now (or routed last); there is no keyboard hook.
#include <cstdint>

#include "ui/events.h"

namespace ui {

enum class CoreVirtualKeyStates : uint32_t { None = 0, Down = 1, Locked = 2 };
inline bool operator&(CoreVirtualKeyStates a, CoreVirtualKeyStates b) {
  return (static_cast<uint32_t>(a) & static_cast<uint32_t>(b)) != 0;
}

class InputKeyboardSource {
 public:
  // Control, Shift and Menu (either side); other keys read None.
  static CoreVirtualKeyStates GetKeyStateForCurrentThread(VirtualKey key);
};

namespace detail {
// Called by the routing of key and pointer events (Qt modifier flags).
void noteInputModifiers(uint32_t qtModifiers) noexcept;
}  // namespace detail

}  // namespace ui
