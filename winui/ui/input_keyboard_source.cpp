/*
 * Keeps the Qt modifier flags of the last input event routed and reads key states from them.
 * Either side of Control, Shift or Menu maps to one Qt modifier flag and reads Down while it is
 * set; every other key reads None.
 */
#include "ui/input_keyboard_source.h"

#include <Qt>

namespace ui {

namespace {
// UI thread only, as the events it comes from.
uint32_t g_modifiers = 0;
}  // namespace

void detail::noteInputModifiers(uint32_t qtModifiers) noexcept { g_modifiers = qtModifiers; }

CoreVirtualKeyStates InputKeyboardSource::GetKeyStateForCurrentThread(VirtualKey key) {
  uint32_t flag = 0;
  switch (key) {
    case VirtualKey::Control:
    case VirtualKey::LeftControl:
    case VirtualKey::RightControl: flag = Qt::ControlModifier; break;
    case VirtualKey::Shift:
    case VirtualKey::LeftShift:
    case VirtualKey::RightShift: flag = Qt::ShiftModifier; break;
    case VirtualKey::Menu:
    case VirtualKey::LeftMenu:
    case VirtualKey::RightMenu: flag = Qt::AltModifier; break;
    default: return CoreVirtualKeyStates::None;
  }
  // Example: after Ctrl+Shift input, RightShift reads Down and Menu reads None.
  return (g_modifiers & flag) ? CoreVirtualKeyStates::Down : CoreVirtualKeyStates::None;
}

}  // namespace ui
