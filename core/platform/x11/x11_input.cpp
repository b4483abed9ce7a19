#include "platform/x11/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/x11/virtual_keys.h"

namespace hv::platform::x11 {
namespace {

// A key that typed a temporarily bound keysym keeps it this long after its
// release: clients may read the key event only after later events, and would
// then look it up in the restored keymap.
constexpr auto kBindingGrace = std::chrono::seconds(1);
// A hostile wheel delta must not turn into millions of clicks.
constexpr std::int64_t kMaxWheelClicks = 100;

// Keysyms that type a character, as against modifiers, dead keys and
// function keys: only a character needs the level its key gives it.
bool typesCharacter(KeySym keysym) {
  return (keysym >= 0x20 && keysym < 0xFE00) || (keysym & 0xFF000000) == 0x01000000;
}

static_assert(XkbPerKeyBitArraySize == std::tuple_size_v<decltype(Injector::Repeats::perKey)>);

// Nothing when the server does not tell.
std::optional<Injector::Repeats> readRepeats(Display* display, unsigned device) {
  XkbDescPtr desc = XkbAllocKeyboard();
  if (desc == nullptr) return std::nullopt;
  desc->device_spec = device;
  std::optional<Injector::Repeats> settings;
  if (XkbGetControls(display, XkbControlsEnabledMask | XkbPerKeyRepeatMask, desc) == Success && desc->ctrls) {
    settings.emplace();
    settings->on = (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
    std::memcpy(settings->perKey.data(), desc->ctrls->per_key_repeat, settings->perKey.size());
  }
  XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
  return settings;
}

}  // namespace

Keyboards keyboardsOf(Display* display) {
  Keyboards keyboards;
  int opcode, event, error, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success)
    return keyboards;
  // XKB names the core keyboard for this client as XTEST picks it.
  int core = -1;
  if (XkbDescPtr desc = XkbAllocKeyboard()) {
    desc->device_spec = XkbUseCoreKbd;
    if (XkbGetControls(display, XkbControlsEnabledMask, desc) == Success && desc->device_spec != XkbUseCoreKbd)
      core = desc->device_spec;
    XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
  }
  if (core < 0) return keyboards;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (devices == nullptr) return keyboards;
  keyboards.core = core;
  constexpr std::string_view kSuffix = " XTEST keyboard";
  for (int i = 0; i < count; ++i) {
    if (devices[i].use != XISlaveKeyboard || devices[i].attachment != core) continue;
    const std::string_view name = devices[i].name != nullptr ? devices[i].name : "";
    if (name.ends_with(kSuffix))
      keyboards.xtest = devices[i].deviceid;
    else if (keyboards.own < 0)
      keyboards.own = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  if (keyboards.xtest < 0) keyboards = {};
  return keyboards;
}

// The server's keyboard mapping: keysyms per keycode in its core layout, the
// keys of each modifier, and the group and modifiers in effect now.
struct Keymap {
  int minCode = 0;
  int perCode = 0;
  std::vector<unsigned long> keysyms;
  int perModifier = 0;
  std::vector<unsigned> modifierKeys;  // 8 modifiers of perModifier keycodes each
  int group = 0;
  unsigned modifiers = 0;  // held or latched now

  // The mapping alone; the state is read for each press.
  static Keymap read(Display* display) {
    Keymap map;
    int maxCode = 0;
    XDisplayKeycodes(display, &map.minCode, &maxCode);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display, KeyCode(map.minCode), maxCode - map.minCode + 1, &per);
    if (syms != nullptr) {
      map.perCode = per;
      map.keysyms.assign(syms, syms + std::size_t(per) * std::size_t(maxCode - map.minCode + 1));
      XFree(syms);
    }
    if (XModifierKeymap* modifierMap = XGetModifierMapping(display)) {
      map.perModifier = modifierMap->max_keypermod;
      map.modifierKeys.assign(modifierMap->modifiermap, modifierMap->modifiermap + 8 * map.perModifier);
      XFreeModifiermap(modifierMap);
    }
    return map;
  }

  // The modifier bit a key sets; 0 when it sets none.
  unsigned modifierMaskOf(unsigned keycode) const {
    for (int modifier = 0; modifier < 8; ++modifier)
      for (int i = 0; i < perModifier; ++i)
        if (modifierKeys[std::size_t(modifier * perModifier + i)] == keycode) return 1u << modifier;
    return 0;
  }

  int codes() const { return perCode > 0 ? int(keysyms.size()) / perCode : 0; }
  KeySym at(int index, int column) const {
    return column < perCode ? keysyms[std::size_t(index) * std::size_t(perCode) + std::size_t(column)] : NoSymbol;
  }

  // The keycode whose unshifted, else shifted, symbol in the active group is
  // keysym; 0 when no key types it without further modifiers.
  unsigned find(KeySym keysym) const {
    if (keysym == NoSymbol) return 0;
    // The core mapping lists group 1 in columns 0 and 1, group 2 in 2 and 3.
    const int first = group == 1 ? 2 : 0;
    for (int column = first; column < first + 2; ++column)
      for (int i = 0; i < codes(); ++i)
        if (at(i, column) == keysym) return unsigned(minCode + i);
    return 0;
  }

  // The key that types keysym in the active group and the level it needs
  // there: 0 alone, 1 with Shift, 2 with AltGr, 3 with both (AltGr levels
  // in the first group only, where the core mapping lists them in columns 4
  // and 5). The lowest level wins; {0, 0} when no key types it.
  std::pair<unsigned, int> locate(KeySym keysym) const {
    if (keysym == NoSymbol) return {0, 0};
    const int first = group == 1 ? 2 : 0;
    const int columns[4] = {first, first + 1, group == 0 ? 4 : -1, group == 0 ? 5 : -1};
    for (int level = 0; level < 4; ++level)
      if (columns[level] >= 0)
        for (int i = 0; i < codes(); ++i)
          if (at(i, columns[level]) == keysym) return {unsigned(minCode + i), level};
    return {0, 0};
  }

  // Windows types the layout's characters for these codes; a keymap that
  // types ş and ğ without modifiers is a Turkish Q one.
  KeyLayout layout() const { return find(XK_scedilla) != 0 && find(XK_gbreve) != 0 ? KeyLayout::turkishQ : KeyLayout::us; }
};

std::int32_t pixelOfAbsolute(std::int32_t value, std::int32_t extent) {
  if (extent < 2) return 0;
  const std::int64_t v = std::clamp<std::int64_t>(value, 0, 65535);
  // The smallest pixel p with p * 65535 / (extent - 1) >= v, which is the one
  // that gave v.
  const std::int64_t pixel = (v * (std::int64_t(extent) - 1) + 65534) / 65535;
  return static_cast<std::int32_t>(std::min<std::int64_t>(pixel, extent - 1));
}

std::unique_ptr<Injector> Injector::open(const std::string& displayName) {
  auto connection = Connection::open(displayName);
  if (!connection) return nullptr;
  // Every extension is set up now, while the server is known to answer:
  // Xlib takes the missing reply of a dead server for garbage extension
  // numbers and corrupts its tables with them.
  int event, error, major, minor;
  if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) return nullptr;
  int opcode, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
  const bool xkb = XkbQueryExtension(connection->display(), &opcode, &event, &error, &xkbMajor, &xkbMinor);
  const Keyboards keyboards = xkb ? keyboardsOf(connection->display()) : Keyboards{};
  if (connection->lost()) return nullptr;
  return std::unique_ptr<Injector>(new Injector(std::move(connection), xkb ? event : -1, keyboards));
}

Injector::Injector(std::unique_ptr<Connection> opened, int xkbEvent, Keyboards devices)
    : connection(std::move(opened)), xkbEventBase(xkbEvent), keyboards(devices) {
  Display* display = connection->display();
  // The keymap is read once and again only after it changed. A client that
  // uses XKB is told of a new keyboard (setxkbmap) and of a changed map only
  // through XKB's own events; without XKB the core's MappingNotify tells.
  if (xkbEventBase >= 0)
    XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  // Injected input must go through while another client grabs the server.
  XTestGrabControl(display, True);
  // The root's size follows screen changes through its configure events.
  XSelectInput(display, connection->root(), StructureNotifyMask);
  connection->rootSize(rootWidth, rootHeight);
}

Injector::~Injector() {
  // No key stays down, and no keymap entry of ours stays behind, when the
  // desktop goes.
  std::lock_guard guard(lock);
  if (connection->lost()) return;
  for (const auto& [key, down] : pressed) XTestFakeKeyEvent(connection->display(), down.code, False, CurrentTime);
  serverRepeats(true);
  giveBackCoreRepeats();
  restoreBindings(true);
  connection->sync();
}

void Injector::drainEvents() {
  Display* display = connection->display();
  // Nothing else reads this connection's events; unread ones would pile up.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == connection->root()) {
      rootWidth = event.xconfigure.width;
      rootHeight = event.xconfigure.height;
    } else if (event.type == MappingNotify || (xkbEventBase >= 0 && event.type == xkbEventBase)) {
      keymapStale = true;
    }
  }
}

const Keymap& Injector::currentKeymap() {
  Display* display = connection->display();
  // The state's round trip comes first: the server tells of every mapping
  // change it made before answering, so the events read below cover any
  // layout switched before this press was sent.
  XkbStateRec state{};
  const bool haveState = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
  if (!haveState) XSync(display, False);
  drainEvents();
  if (!keymap || keymapStale) {
    keymapStale = false;
    keymap = std::make_unique<Keymap>(Keymap::read(display));
  }
  keymap->group = haveState ? state.group : 0;
  keymap->modifiers = haveState ? unsigned(state.base_mods | state.latched_mods) : 0;
  return *keymap;
}

bool Injector::Repeats::repeats(unsigned keycode) const {
  return on && keycode < 8 * perKey.size() && (perKey[keycode / 8] >> (keycode % 8) & 1) != 0;
}

void Injector::serverRepeats(bool on) {
  if (keyboards.xtest < 0) return;
  Display* display = connection->display();
  if (!on) {
    // The keyboard's own settings, for the keys that the host repeats.
    if (!repeatsTakenOver) hostRepeats = readRepeats(display, unsigned(keyboards.xtest)).value_or(Repeats{});
    repeatsTakenOver = true;
    coreTookRepeats = true;
    // Sent with every press: a change of the host's settings meanwhile
    // reaches this keyboard too.
    XkbChangeEnabledControls(display, unsigned(keyboards.xtest), XkbRepeatKeysMask, 0);
    return;
  }
  if (!repeatsTakenOver) return;
  repeatsTakenOver = false;
  XkbChangeEnabledControls(display, unsigned(keyboards.xtest), XkbRepeatKeysMask,
                           hostSettingRepeats() ? XkbRepeatKeysMask : 0);
  // Once this returns, the XTEST keyboard's setting is back.
  connection->sync();
}

bool Injector::hostSettingRepeats() {
  // Those of its own keyboards, which the injector never changes.
  if (keyboards.own < 0) return hostRepeats.on;
  return readRepeats(connection->display(), unsigned(keyboards.own)).value_or(hostRepeats).on;
}

void Injector::giveBackCoreRepeats() {
  if (!coreTookRepeats) return;
  coreTookRepeats = false;
  // Set on the core keyboard, the host's setting goes to all its keyboards,
  // which have it already.
  const bool settings = hostSettingRepeats();
  const auto core = readRepeats(connection->display(), unsigned(keyboards.core));
  if (core && core->on != settings)
    XkbChangeEnabledControls(connection->display(), unsigned(keyboards.core), XkbRepeatKeysMask,
                             settings ? XkbRepeatKeysMask : 0);
}

unsigned Injector::bind(KeySym keysym, const Keymap& keymap) {
  const auto isUnused = [&](int index) {
    for (int column = 0; column < keymap.perCode; ++column)
      if (keymap.at(index, column) != NoSymbol) return false;
    return true;
  };
  const auto isBound = [&](unsigned code) {
    return std::any_of(bindings.begin(), bindings.end(), [&](const Binding& b) { return b.keycode == code; });
  };
  unsigned spare = 0;
  // High keycodes first: real keyboards rarely reach them.
  for (int i = keymap.codes() - 1; i >= 0 && spare == 0; --i) {
    const unsigned code = unsigned(keymap.minCode + i);
    if (code > 8 && isUnused(i) && !isBound(code)) spare = code;
  }
  Binding* slot = nullptr;
  if (spare == 0) {
    // Every spare keycode carries a binding: take over the one released
    // longest ago.
    for (auto& binding : bindings)
      if (!binding.held && (slot == nullptr || binding.released < slot->released)) slot = &binding;
    if (slot == nullptr) return 0;
    spare = slot->keycode;
  } else {
    slot = &bindings.emplace_back();
    slot->keycode = spare;
  }
  KeySym lower, upper;
  XConvertCase(keysym, &lower, &upper);
  KeySym symbols[2] = {lower, upper};
  XChangeKeyboardMapping(connection->display(), int(spare), 2, symbols, 1);
  keymapStale = true;
  slot->keysym = keysym;
  slot->held = true;
  return spare;
}

void Injector::restoreBindings(bool all) {
  const auto now = Clock::now();
  bool restored = false;
  for (auto binding = bindings.begin(); binding != bindings.end();) {
    if (!binding->held && (all || now - binding->released >= kBindingGrace)) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(connection->display(), int(binding->keycode), 1, &none, 1);
      keymapStale = true;
      binding = bindings.erase(binding);
      restored = true;
    } else {
      ++binding;
    }
  }
  // Once this returns, every client that asks sees the keymap as it was.
  if (restored) connection->sync();
}

Injector::Press Injector::pressKeycode(std::uint16_t virtualKey) {
  // Before the press, whatever key it finds.
  serverRepeats(false);
  const Keymap& keymap = currentKeymap();
  const KeySym keysym = keysymOf(virtualKey, keymap.layout());
  if (keysym == NoSymbol) return {};
  Press press;
  if (typesCharacter(keysym)) {
    // A character the host's layout types only with Shift or AltGr (such
    // as "=", Shift+0 on the Turkish layout) gets them for its press; the
    // key alone would type the key's own character.
    const auto [code, level] = keymap.locate(keysym);
    press.code = code;
    const bool shift = level == 1 || level == 3, altGr = level >= 2;
    if (code != 0 && shift && (keymap.modifiers & ShiftMask) == 0) {
      press.modifiers[0] = keymap.find(XK_Shift_L);
      if (press.modifiers[0] == 0) press.code = 0;
    }
    if (code != 0 && altGr) {
      const unsigned level3 = keymap.find(XK_ISO_Level3_Shift);
      const unsigned mask = level3 != 0 ? keymap.modifierMaskOf(level3) : 0;
      if (mask == 0) press.code = 0;
      else if ((keymap.modifiers & mask) == 0) press.modifiers[1] = level3;
    }
    if (press.code == 0) press.modifiers = {};
  } else {
    press.code = keymap.find(keysym);
    if (press.code == 0) press.code = keymap.find(alternativeKeysymOf(virtualKey));
  }
  if (press.code == 0)
    for (const auto& binding : bindings)
      if (binding.keysym == keysym) press.code = binding.keycode;
  if (press.code == 0) press.code = bind(keysym, keymap);
  if (press.code == 0) return {};
  // A binding still in its grace period is in the keymap: held again, it
  // must not be restored under the key.
  for (auto& binding : bindings)
    if (binding.keycode == press.code) binding.held = true;
  // X never repeats a modifier. Without the XTEST keyboard the server
  // repeats the key itself.
  press.repeats = keyboards.xtest >= 0 && hostRepeats.repeats(press.code) && keymap.modifierMaskOf(press.code) == 0;
  return press;
}

void Injector::press(std::uint16_t virtualKey) {
  const Press press = pressKeycode(virtualKey);
  if (press.code == 0) return;
  pressed[virtualKey] = press;
  Display* display = connection->display();
  // The added modifiers go down for the press alone: a key typed while
  // this one is held is not shifted by it.
  for (unsigned modifier : press.modifiers)
    if (modifier != 0) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, press.code, True, CurrentTime);
  for (auto modifier = press.modifiers.rbegin(); modifier != press.modifiers.rend(); ++modifier)
    if (*modifier != 0) XTestFakeKeyEvent(display, *modifier, False, CurrentTime);
}

void Injector::letGo(const Press& press) {
  XTestFakeKeyEvent(connection->display(), press.code, False, CurrentTime);
  for (auto& binding : bindings)
    if (binding.keycode == press.code) {
      binding.held = false;
      binding.released = Clock::now();
    }
}

void Injector::send(const KeyEvent& event) {
  std::lock_guard guard(lock);
  if (connection->lost()) return;
  drainEvents();
  Display* display = connection->display();
  const auto down = pressed.find(event.virtualKey);
  if (!event.up) {
    // A key down while it is held is the viewer's repeat. X takes a press
    // of a key that is down as none, so it goes out as a release and a
    // press, as X itself repeats keys to most clients; a key that the
    // host's settings do not repeat stays as it is.
    if (down != pressed.end()) {
      if (!down->second.repeats) {
        restoreBindings(false);
        XFlush(display);
        return;
      }
      letGo(down->second);
      pressed.erase(down);
    }
    press(event.virtualKey);
  } else if (down != pressed.end()) {
    // A release goes to the key the press went to, whatever changed since.
    letGo(down->second);
    pressed.erase(down);
  }
  // A release of a key not pressed through us lets go of nothing: another
  // client of XTEST may hold it.
  if (pressed.empty()) serverRepeats(true);
  restoreBindings(false);
  XFlush(display);
}

void Injector::send(const MouseEvent& event) {
  std::lock_guard guard(lock);
  if (connection->lost()) return;
  drainEvents();
  Display* display = connection->display();
  if (event.flags & kMouseMove) {
    if (event.flags & kAbsolute)
      XTestFakeMotionEvent(display, DefaultScreen(display), pixelOfAbsolute(event.dx, rootWidth),
                           pixelOfAbsolute(event.dy, rootHeight), CurrentTime);
    else
      XTestFakeRelativeMotionEvent(display, event.dx, event.dy, CurrentTime);
  }
  // X numbers the middle button 2 and the right one 3.
  static constexpr struct {
    std::uint32_t flag;
    unsigned button;
    bool down;
  } kButtons[] = {{kLeftDown, 1, true},  {kLeftUp, 1, false},  {kRightDown, 3, true},
                  {kRightUp, 3, false},  {kMiddleDown, 2, true}, {kMiddleUp, 2, false}};
  for (const auto& button : kButtons)
    if (event.flags & button.flag) XTestFakeButtonEvent(display, button.button, button.down, CurrentTime);
  if (event.flags & kWheel) {
    // Whole notches of 120 become clicks of buttons 4 (away from the user)
    // and 5; the rest waits for the next turn, as fine-grained wheels send it.
    wheelRemainder += event.data;
    const std::int64_t clicks = wheelRemainder / 120;
    wheelRemainder -= clicks * 120;
    const unsigned button = clicks > 0 ? 4 : 5;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(clicks < 0 ? -clicks : clicks, kMaxWheelClicks); ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
  }
  restoreBindings(false);
  XFlush(display);
}

}  // namespace hv::platform::x11
