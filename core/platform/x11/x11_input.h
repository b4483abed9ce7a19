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

// The server's keyboard mapping, as the injector reads it.
struct Keymap;

class Injector {
 public:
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

  // The key a virtual key goes down on, and the modifier keys (Shift,
  // AltGr) pressed with it because the host's layout types its character
  // only with them.
  struct Press {
    unsigned code = 0;
    std::array<unsigned, 2> modifiers{};
  };

  // xkbEvent: the XKB extension's first event number; -1 without XKB.
  Injector(std::unique_ptr<Connection> connection, int xkbEvent);
  void drainEvents();
  // The keymap as the server has it now: the mapping read again only after
  // a change, the group and modifiers read each time.
  const Keymap& currentKeymap();
  Press pressKeycode(std::uint16_t virtualKey);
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
  std::unique_ptr<Keymap> keymap;
  bool keymapStale = true;  // the mapping changed since keymap was read
};

}  // namespace hv::platform::x11
