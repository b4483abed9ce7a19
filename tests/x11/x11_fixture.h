#pragma once
// What the X11 tests share: their own Xvfb, a connection of the test to it
// for setting the scene and reading the server's state, and the test client.
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.h"
#include "support/child_process.h"
#include "support/xvfb_server.h"

namespace hv::test {

class TestDisplay {
 public:
  TestDisplay(int width = 1920, int height = 1080, int depth = 24, const std::vector<std::string>& options = {});
  ~TestDisplay();

  const std::string& name() const { return server.display(); }
  Display* connection() const { return display; }
  // Ends the server now, as a crash would; the test's own connection goes
  // first. No other server can take its display name while the test runs.
  void stopServer();

  // The root window painted in one colour (0xRRGGBB), instead of Xvfb's weave.
  void paintRoot(unsigned long colour);
  // A rectangle drawn straight onto the root window in one colour.
  void fillRect(const platform::Rect& rect, unsigned long colour);
  // A RandR monitor of the test's choosing (Xvfb reports only its own).
  void defineMonitor(const std::string& name, const platform::Rect& rect, bool primary);
  void deleteMonitor(const std::string& name);
  void warpPointer(int x, int y);
  // The keysym as the server's keymap holds it now.
  bool keymapHas(KeySym keysym);
  // Rebinds the keys that differ on a Turkish Q keyboard to its letters.
  void useTurkishKeys();
  // What the server sees held down right now.
  unsigned pointerButtons();
  int keysDown();

 private:
  XvfbServer server;
  Display* display = nullptr;
};

// The test client's window: width x height at (x, y), filled with colour.
std::unique_ptr<ChildProcess> startClient(const TestDisplay& display, int x, int y, int width, int height,
                                          unsigned long colour);
// The next report of the client with this prefix ("KEY ", "BUTTON "), parsed.
nlohmann::json nextReport(ChildProcess& client, const std::string& prefix,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
std::string hexColour(unsigned long colour);

}  // namespace hv::test
