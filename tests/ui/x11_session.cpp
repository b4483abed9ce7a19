/*
 * Starts a private Xvfb server while the test binary's statics are set up, and points DISPLAY and
 * Qt at it, unless the binary was only asked to list its tests. X11Client opens its own Xlib
 * connection to that display, or to another one, and drives it. It sends XTEST key, pointer and
 * button events, reads NumLock and the pressed keys, and rewrites key bindings and auto-repeat. It
 * also reads a window's urgency hint. Each input call flushes or syncs before returning, so the
 * server has the request by the time the test goes on to check for its effect.
 */
#include "x11_session.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "support/xvfb_server.h"

namespace uitest {

namespace {
// A function-local static, so the server slot exists on first use whatever order the statics of
// other files are set up in.
std::unique_ptr<hv::test::XvfbServer>& server() {
  static std::unique_ptr<hv::test::XvfbServer> s;
  return s;
}
// Before the test environment makes the application: it must find the
// display. Test discovery only lists the tests and starts no server.
[[maybe_unused]] bool const started = [] {
  // The arguments in /proc/self/cmdline are separated by NUL bytes; std::string keeps them, so
  // find searches every argument at once.
  std::ifstream in("/proc/self/cmdline");
  std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Listing only: no server is started and the slot stays empty.
  if (cmd.find("--gtest_list_tests") != std::string::npos) return false;
  // An 800x600 screen at 24-bit depth.
  server() = std::make_unique<hv::test::XvfbServer>(800, 600, 24);
  // Overwrite is 1, so an inherited DISPLAY is replaced and both Qt and XOpenDisplay reach this
  // server.
  setenv("DISPLAY", server()->display().c_str(), 1);
  // Makes Qt use its X11 (xcb) platform plugin even where another one would be chosen.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}();
}  // namespace

std::string const& xvfbDisplay() { return server()->display(); }

// XOpenDisplay gives null when it cannot connect; ok() reports that, and the other methods use the
// connection without checking, so callers check ok() first.
X11Client::X11Client() : dpy_(XOpenDisplay(xvfbDisplay().c_str())) {}
X11Client::X11Client(std::string const& display) : dpy_(XOpenDisplay(display.c_str())) {}
X11Client::~X11Client() {
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}
void X11Client::key(unsigned keycode, bool down) {
  auto* d = static_cast<Display*>(dpy_);
  // A delay of 0 makes the event happen at once; XFlush sends the buffered request without waiting
  // for a reply.
  XTestFakeKeyEvent(d, keycode, down ? True : False, 0);
  XFlush(d);
}
void X11Client::pointerTo(int x, int y) {
  auto* d = static_cast<Display*>(dpy_);
  // A screen of -1 moves the pointer on the screen it is already on.
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XFlush(d);
}
void X11Client::button(unsigned button, bool down) {
  auto* d = static_cast<Display*>(dpy_);
  XTestFakeButtonEvent(d, button, down ? True : False, 0);
  XFlush(d);
}
// Worked example: from (0,0) to (400,200), step i goes i/40 of the way, so i=10 lands at (100,50)
// and i=40 at the target; after that the pointer stays there until entered is set or 400 rounds
// (about 8 s) have passed.
void X11Client::drag(int fromX, int fromY, int toX, int toY, std::atomic<int> const& entered) {
  using namespace std::chrono_literals;
  pointerTo(fromX, fromY);
  // The pause lets the press land at the start point before any motion.
  std::this_thread::sleep_for(50ms);
  button(1, true);
  for (int i = 1; i <= 400 && entered.load() == 0; ++i) {
    int const step = std::min(i, 40);
    pointerTo(fromX + (toX - fromX) * step / 40, fromY + (toY - fromY) * step / 40);
    std::this_thread::sleep_for(20ms);
  }
  // Five more one-pixel moves at the target give the receiver fresh motion events there before the
  // release.
  for (int i = 0; i < 5; ++i) {
    pointerTo(toX + i, toY);
    std::this_thread::sleep_for(20ms);
  }
  button(1, false);
}
bool X11Client::numLock() {
  XkbStateRec s;
  XkbGetState(static_cast<Display*>(dpy_), XkbUseCoreKbd, &s);
  // NumLock is read as the locked Mod2 modifier.
  return s.locked_mods & Mod2Mask;
}
int X11Client::keysDown() {
  // 32 bytes hold 256 bits, one per keycode; each set bit is a key held down, counted with
  // popcount.
  char keys[32];
  XQueryKeymap(static_cast<Display*>(dpy_), keys);
  int down = 0;
  for (char const byte : keys) down += __builtin_popcount(static_cast<unsigned char>(byte));
  return down;
}
void X11Client::bindKey(unsigned keycode, std::string const& keysym) {
  auto* d = static_cast<Display*>(dpy_);
  KeySym symbols[2] = {NoSymbol, NoSymbol};
  // XConvertCase gives the lower- and upper-case keysyms, so the key types the first unshifted and
  // the second with Shift; an empty name leaves both as NoSymbol, which unbinds the key.
  if (!keysym.empty()) XConvertCase(XStringToKeysym(keysym.c_str()), &symbols[0], &symbols[1]);
  XChangeKeyboardMapping(d, static_cast<int>(keycode), 2, symbols, 1);
  XSync(d, False);
}
void X11Client::repeatRate(unsigned delayMs, unsigned intervalMs) {
  auto* d = static_cast<Display*>(dpy_);
  XkbSetAutoRepeatRate(d, XkbUseCoreKbd, delayMs, intervalMs);
  XSync(d, False);
}
void X11Client::repeats(bool on) {
  auto* d = static_cast<Display*>(dpy_);
  if (on) XAutoRepeatOn(d);
  else XAutoRepeatOff(d);
  XSync(d, False);
}
bool X11Client::urgent(uint64_t window) {
  auto* d = static_cast<Display*>(dpy_);
  XSync(d, False);
  // A window without WM_HINTS gives null and reads as not urgent; the hints struct is freed after
  // its flag is read.
  XWMHints* h = XGetWMHints(d, static_cast<::Window>(window));
  if (!h) return false;
  bool u = h->flags & XUrgencyHint;
  XFree(h);
  return u;
}

}  // namespace uitest
