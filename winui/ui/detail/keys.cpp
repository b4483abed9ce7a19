/*
 * Turns Qt key events into Windows virtual keys and key status. When the event carries an X11
 * keycode (evdev code plus 8) the tables decide, and the Qt key is the fallback. Only the six keys
 * that differ on a Turkish Q keyboard pay for asking the X server's keymap; every other key is
 * read as US.
 */
#include "ui/detail/keys.h"

#include <QKeyEvent>

namespace ui::detail {

namespace {

// Fallback by Qt key. Keypad keys are checked first so keypad 7 yields 96+7=103, not '7'. Letters
// and digits map to their ASCII capitals and digits, and F5 to 112+4=116.
VirtualKey fromQtKey(QKeyEvent const* e) noexcept {
  int k = e->key();
  if (e->modifiers() & Qt::KeypadModifier) {
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<VirtualKey>(96 + (k - Qt::Key_0));
    switch (k) {
      case Qt::Key_Asterisk: return VirtualKey::Multiply;
      case Qt::Key_Plus: return VirtualKey::Add;
      case Qt::Key_Minus: return VirtualKey::Subtract;
      case Qt::Key_Slash: return VirtualKey::Divide;
      // On the keypad both period and comma are the decimal key.
      case Qt::Key_Period:
      case Qt::Key_Comma: return VirtualKey::Decimal;
      default: break;
    }
  }
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<VirtualKey>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<VirtualKey>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<VirtualKey>(112 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VirtualKey::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VirtualKey::Tab;
    case Qt::Key_Clear: return VirtualKey::Clear;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VirtualKey::Enter;
    case Qt::Key_Shift: return VirtualKey::Shift;
    case Qt::Key_Control: return VirtualKey::Control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return VirtualKey::Menu;
    case Qt::Key_Pause: return VirtualKey::Pause;
    case Qt::Key_CapsLock: return VirtualKey::CapitalLock;
    case Qt::Key_Escape: return VirtualKey::Escape;
    case Qt::Key_Space: return VirtualKey::Space;
    case Qt::Key_PageUp: return VirtualKey::PageUp;
    case Qt::Key_PageDown: return VirtualKey::PageDown;
    case Qt::Key_End: return VirtualKey::End;
    case Qt::Key_Home: return VirtualKey::Home;
    case Qt::Key_Left: return VirtualKey::Left;
    case Qt::Key_Up: return VirtualKey::Up;
    case Qt::Key_Right: return VirtualKey::Right;
    case Qt::Key_Down: return VirtualKey::Down;
    case Qt::Key_Print: return VirtualKey::Snapshot;
    case Qt::Key_Insert: return VirtualKey::Insert;
    case Qt::Key_Delete: return VirtualKey::Delete;
    case Qt::Key_Meta: return VirtualKey::LeftWindows;
    case Qt::Key_Menu: return VirtualKey::Application;
    case Qt::Key_NumLock: return VirtualKey::NumberKeyLock;
    case Qt::Key_ScrollLock: return VirtualKey::Scroll;
    case Qt::Key_Semicolon: return static_cast<VirtualKey>(0xBA);
    case Qt::Key_Equal: return static_cast<VirtualKey>(0xBB);
    case Qt::Key_Comma: return static_cast<VirtualKey>(0xBC);
    case Qt::Key_Minus: return static_cast<VirtualKey>(0xBD);
    case Qt::Key_Period: return static_cast<VirtualKey>(0xBE);
    case Qt::Key_Slash: return static_cast<VirtualKey>(0xBF);
    case Qt::Key_QuoteLeft: return static_cast<VirtualKey>(0xC0);
    case Qt::Key_BracketLeft: return static_cast<VirtualKey>(0xDB);
    case Qt::Key_Backslash: return static_cast<VirtualKey>(0xDC);
    case Qt::Key_BracketRight: return static_cast<VirtualKey>(0xDD);
    case Qt::Key_Apostrophe: return static_cast<VirtualKey>(0xDE);
    default: return VirtualKey::None;
  }
}

// The US layout's virtual keys by evdev code 0..88.
constexpr uint8_t kMain[89] = {
    0,    27,   '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  '0',  0xBD, 0xBB, 8,    9,    // 0-15
    'Q',  'W',  'E',  'R',  'T',  'Y',  'U',  'I',  'O',  'P',  0xDB, 0xDD, 13,   17,   'A',  'S',  // 16-31
    'D',  'F',  'G',  'H',  'J',  'K',  'L',  0xBA, 0xDE, 0xC0, 16,   0xDC, 'Z',  'X',  'C',  'V',  // 32-47
    'B',  'N',  'M',  0xBC, 0xBE, 0xBF, 16,   106,  18,   32,   20,   112,  113,  114,  115,  116,  // 48-63
    117,  118,  119,  120,  121,  144,  145,  0,    0,    0,    109,  0,    0,    0,    107,  0,    // 64-79
    0,    0,    0,    0,    0,    0,    0xE2, 122,  123};                                          // 80-88

// Keypad digits and decimal (evdev 71..83): with NumLock / without.
struct Pad {
  // Evdev code, i.e. the X11 keycode minus 8.
  int evdev;
  uint8_t on, off;
};
// For example evdev 71 gives 103 with NumLock and 36 without.
constexpr Pad kPad[] = {{71, 103, 36}, {72, 104, 38}, {73, 105, 33}, {75, 100, 37}, {76, 101, 12}, {77, 102, 39},
                        {79, 97, 35},  {80, 98, 40},  {81, 99, 34},  {82, 96, 45},  {83, 110, 46}};

// Where a Turkish Q keyboard's codes differ from the US ones, as Windows
// gives them: the keys that type *, -, comma, ö, ç and period there.
struct Moved {
  int evdev;
  uint8_t vk;
};
// Consulted only when the layout is turkishQ, and by followsLayout to decide whether to ask the X
// server at all.
constexpr Moved kTurkishQ[] = {{12, 0xDF}, {13, 0xBD}, {43, 0xBC}, {51, 0xBF}, {52, 0xDC}, {53, 0xBE}};

struct Extended {
  int evdev;
  uint8_t vk;
  uint8_t scan;
};
// Keys outside kMain's range, each with its own scan code and the extended flag set.
constexpr Extended kExtended[] = {{96, 13, 0x1C},  {97, 17, 0x1D},  {98, 111, 0x35}, {99, 44, 0x37},  {100, 18, 0x38},
                                  {102, 36, 0x47}, {103, 38, 0x48}, {104, 33, 0x49}, {105, 37, 0x4B}, {106, 39, 0x4D},
                                  {107, 35, 0x4F}, {108, 40, 0x50}, {109, 34, 0x51}, {110, 45, 0x52}, {111, 46, 0x53},
                                  {125, 91, 0x5B}, {126, 92, 0x5C}, {127, 93, 0x5D}};

}  // namespace

// Compares keycode against evdev+8, so keycode 20 (evdev 12) matches.
bool followsLayout(uint32_t x11KeyCode) noexcept {
  for (auto const& m : kTurkishQ)
    if (static_cast<uint32_t>(m.evdev + 8) == x11KeyCode) return true;
  return false;
}

// The Turkish table comes first to override kMain, and kPad must precede kMain because kMain holds
// 0 at most keypad positions and would end the search with no key. Outside the extended and
// F13-F24 entries the evdev code itself is returned as the scan code.
PhysicalKey physicalKey(uint32_t x11KeyCode, bool numLock, KeyLayout layout) noexcept {
  // Keycodes below 8 have no evdev code.
  if (x11KeyCode < 8) return {};
  int ev = static_cast<int>(x11KeyCode) - 8;
  if (layout == KeyLayout::turkishQ)
    for (auto const& m : kTurkishQ)
      if (m.evdev == ev) return {static_cast<VirtualKey>(m.vk), static_cast<uint32_t>(ev), false};
  for (auto const& p : kPad)
    if (p.evdev == ev) return {static_cast<VirtualKey>(numLock ? p.on : p.off), static_cast<uint32_t>(ev), false};
  if (ev < 89) {
    // A zero entry means no key, not a fall-through to the later tables.
    if (kMain[ev] == 0) return {};
    return {static_cast<VirtualKey>(kMain[ev]), static_cast<uint32_t>(ev), false};
  }
  for (auto const& x : kExtended)
    if (x.evdev == ev) return {static_cast<VirtualKey>(x.vk), x.scan, true};
  if (ev == 119) return {VirtualKey::Pause, 0x45, false};
  // F13-F24 (evdev 183-194): set-1 codes 0x64-0x6E and 0x76.
  if (ev >= 183 && ev <= 194) return {static_cast<VirtualKey>(124 + (ev - 183)), ev == 194 ? 0x76u : static_cast<uint32_t>(0x64 + (ev - 183)), false};
  return {};
}

namespace {
// X11's keycodes start at 8; Qt reports 0 when it does not know the key
// (offscreen platform, synthetic events).
bool hasPhysical(QKeyEvent const* e) noexcept { return e->nativeScanCode() >= 8; }

// No NumLock state is asked of the system; it is inferred from whether Qt reported a digit.
bool numLockOn(QKeyEvent const* e) noexcept {
  // With NumLock the keypad types digits: Qt reports them as digit keys.
  int k = e->key();
  return (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Period || k == Qt::Key_Comma;
}
}  // namespace

VirtualKey virtualKeyOf(QKeyEvent const* e) noexcept {
  if (hasPhysical(e)) {
    // The host types what its own layout gives the code, as Windows does:
    // a Turkish ö must leave as the Turkish keyboard's code for it.
    KeyLayout const layout =
        followsLayout(e->nativeScanCode()) ? keyLayoutOf(e->nativeModifiers()) : KeyLayout::us;
    PhysicalKey p = physicalKey(e->nativeScanCode(), numLockOn(e), layout);
    // An unmapped physical key falls through to the Qt key.
    if (p.key != VirtualKey::None) return p.key;
  }
  return fromQtKey(e);
}

uint32_t nativeKeyOf(QKeyEvent const* e) noexcept {
  // 0 when the event has no keycode or the keycode does not fit in a byte.
  return hasPhysical(e) && e->nativeScanCode() <= 255 ? e->nativeScanCode() : 0;
}

CorePhysicalKeyStatus keyStatusOf(QKeyEvent const* e, bool down) noexcept {
  CorePhysicalKeyStatus s;
  if (hasPhysical(e)) {
    // Layout stays at its default: the moved keys give the same scan code and extended flag either
    // way.
    PhysicalKey p = physicalKey(e->nativeScanCode(), numLockOn(e));
    s.ScanCode = p.scanCode;
    s.IsExtendedKey = p.extended;
  }
  // Each event counts as one press; auto-repeat shows only as WasKeyDown.
  s.RepeatCount = 1;
  s.WasKeyDown = e->isAutoRepeat();
  s.IsKeyReleased = !down;
  s.IsMenuKeyDown = e->modifiers() & Qt::AltModifier;
  return s;
}

}  // namespace ui::detail
