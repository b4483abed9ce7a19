#include "ui/detail/keyboard_layout.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace ui::detail {

namespace {
// X keysyms of the two letters that only a Turkish Q keymap types unshifted.
constexpr xcb_keysym_t kScedilla = 0x1ba;
constexpr xcb_keysym_t kGbreve = 0x2bb;
}  // namespace

KeyLayout keyLayoutOf(uint32_t x11State) noexcept {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return KeyLayout::us;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return KeyLayout::us;
  // Asked at each key that needs it rather than kept: the user may switch
  // layouts at any time, and a key press can afford one round trip.
  xcb_setup_t const* setup = xcb_get_setup(c);
  auto const first = setup->min_keycode;
  auto const count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* reply =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
  if (!reply) return KeyLayout::us;
  int const per = reply->keysyms_per_keycode;
  xcb_keysym_t const* syms = xcb_get_keyboard_mapping_keysyms(reply);
  int const length = xcb_get_keyboard_mapping_keysyms_length(reply);
  // The core mapping lists group 1 in columns 0 and 1, group 2 in 2 and 3;
  // the group is in bits 13 and 14 of an XKB client's event state.
  int const column = ((x11State >> 13) & 3) == 1 ? 2 : 0;
  bool scedilla = false, gbreve = false;
  if (column < per)
    for (int i = column; i < length; i += per) {
      scedilla = scedilla || syms[i] == kScedilla;
      gbreve = gbreve || syms[i] == kGbreve;
    }
  std::free(reply);
  return scedilla && gbreve ? KeyLayout::turkishQ : KeyLayout::us;
}

}  // namespace ui::detail
