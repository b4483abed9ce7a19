#pragma once
// For the UI tests that run on a real X server: the process's own Xvfb
// (started before the application, not during test discovery), XTEST key
// presses and reading window hints, kept apart from Qt's headers (Xlib's
// macros clash with them).
#include <atomic>
#include <cstdint>
#include <string>

namespace uitest {

// The display of this process's Xvfb.
std::string const& xvfbDisplay();

class X11Client {
 public:
  // On the process's own Xvfb, or on another display.
  X11Client();
  explicit X11Client(std::string const& display);
  ~X11Client();
  X11Client(X11Client const&) = delete;
  X11Client& operator=(X11Client const&) = delete;
  bool ok() const noexcept { return dpy_ != nullptr; }
  void key(unsigned keycode, bool down);
  // The pointer moved to a point of the screen, and a button pressed or let go there.
  void pointerTo(int x, int y);
  void button(unsigned button, bool down);
  // A drag with the first button as a hand makes it: pressed at from, moved
  // in steps to to and kept moving there until the target has seen the drag
  // (`entered` non-zero; bounded), then let go.
  void drag(int fromX, int fromY, int toX, int toY, std::atomic<int> const& entered);
  bool numLock();
  // How many keys the server holds down now (XQueryKeymap).
  int keysDown();
  // The key types the keysym (named as XStringToKeysym names it), or
  // nothing with an empty name, as a tool does that types a character the
  // layout lacks; done once the server has changed the keymap.
  void bindKey(unsigned keycode, std::string const& keysym);
  // The keyboard's repeat: its delay and the time between two repeats, or
  // no repeats at all.
  void repeatRate(unsigned delayMs, unsigned intervalMs);
  void repeats(bool on);
  // The urgency flag of the window's WM_HINTS.
  bool urgent(uint64_t window);

 private:
  void* dpy_ = nullptr;
};

}  // namespace uitest
