#pragma once
// Keyboard and mouse input injected into an X display through XTEST.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/x11/x11_connection.h"

namespace hv::platform::x11 {

// The pixel that an absolute coordinate (0..65535 across extent pixels)
// names: the exact inverse of the host's pixel-to-coordinate mapping
// value = pixel * 65535 / (extent - 1), truncated.
std::int32_t pixelOfAbsolute(std::int32_t value, std::int32_t extent);

// The XInput devices of the core keyboard that XTEST's key events reach for
// this client: the core keyboard itself, the XTEST keyboard they come from,
// and one of the host's own keyboards (-1 when it has none). All -1 when
// XInput 2 or XKB cannot tell.
struct Keyboards {
  int core = -1;
  int xtest = -1;
  int own = -1;
};
Keyboards keyboardsOf(Display* display);

// The server's keyboard mapping, as the injector reads it.
struct Keymap;

class Injector {
 public:
  // Whether the keyboard repeats a held key: XKB's RepeatKeys control
  // ("xset r off" clears it too) and each key's own flag.
  struct Repeats {
    bool on = false;
    std::array<unsigned char, 32> perKey{};
    bool repeats(unsigned keycode) const;
  };

  // Nothing when the display cannot be opened or has no XTEST.
  static std::unique_ptr<Injector> open(const std::string& displayName);
  ~Injector();

  void send(const KeyEvent& event);
  void send(const MouseEvent& event);
  bool lost() const { return connection->lost(); }

 private:
  using Clock = std::chrono::steady_clock;
  // A keysym the keymap lacked, put on an unused keycode for as long as it is
  // needed.
  struct Binding {
    KeySym keysym = 0;
    unsigned keycode = 0;
    bool held = false;
    Clock::time_point released;
  };

  // The key a virtual key goes down on, the modifier keys (Shift, AltGr)
  // pressed with it because the host's layout types its character only with
  // them, and whether the host's keyboard settings repeat it when held.
  struct Press {
    unsigned code = 0;
    std::array<unsigned, 2> modifiers{};
    bool repeats = false;
  };

  // xkbEvent: the XKB extension's first event number; -1 without XKB.
  Injector(std::unique_ptr<Connection> connection, int xkbEvent, Keyboards keyboards);
  void drainEvents();
  // The keymap as the server has it now: the mapping read again only after
  // a change, the group and modifiers read each time.
  const Keymap& currentKeymap();
  Press pressKeycode(std::uint16_t virtualKey);
  // Looks the key up and presses it; nothing is pressed when no key types it.
  void press(std::uint16_t virtualKey);
  void letGo(const Press& press);
  // The server repeats a key held through XTEST by itself, at the host's
  // own pace and on until the release arrives, however late; the viewer
  // sends the person's repeats. Off: the XTEST keyboard, alone, repeats
  // nothing; on: keys held through XTEST repeat as the host's settings say.
  //
  // The server repeats by the settings of the core keyboard, which copies
  // them from a keyboard that types after another: the XTEST keyboard's
  // reach it with the first key injected after one of the host's own, and
  // stay there until the host's own keyboard types again (which gives the
  // host's back). When another client of XTEST typed last, with repeats on,
  // the server may still repeat a held key, but only where the viewer's
  // repeats leave a gap longer than the host's delay: each repeat presses
  // the key anew, which starts the server's delay again.
  void serverRepeats(bool on);
  // Whether the host's settings repeat held keys now.
  bool hostSettingRepeats();
  // The core keyboard's setting as the host's, when the injector goes: it
  // may still hold the XTEST keyboard's setting of the injector's keys, and
  // keys that other clients hold through XTEST would not repeat.
  void giveBackCoreRepeats();
  unsigned bind(KeySym keysym, const Keymap& keymap);
  void restoreBindings(bool all);

  std::mutex lock;
  std::unique_ptr<Connection> connection;
  int rootWidth = 0;
  int rootHeight = 0;
  std::map<std::uint16_t, Press> pressed;  // virtual key -> the key it went down on
  std::vector<Binding> bindings;
  std::int64_t wheelRemainder = 0;
  int xkbEventBase = -1;
  Keyboards keyboards;
  // The XTEST keyboard's repeats are off while keys are held through us;
  // hostRepeats holds its settings from before.
  bool repeatsTakenOver = false;
  Repeats hostRepeats;
  // Keys went down here since the injector opened.
  bool coreTookRepeats = false;
  std::unique_ptr<Keymap> keymap;
  bool keymapStale = true;  // the mapping changed since keymap was read
};

}  // namespace hv::platform::x11
