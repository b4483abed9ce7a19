/*
 * Holds its own Xlib connection to the named display and sends XTEST key events through it,
 * flushing each one at once; numLock reports whether the core keyboard has Mod2 locked.
 */
#include "fake_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace uitest {

FakeKeys::FakeKeys(std::string const& display) : dpy_(XOpenDisplay(display.c_str())) {}
FakeKeys::~FakeKeys() {
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}
void FakeKeys::key(unsigned keycode, bool down) {
  auto* d = static_cast<Display*>(dpy_);
  XTestFakeKeyEvent(d, keycode, down ? True : False, 0);
  XFlush(d);
}
bool FakeKeys::numLock() {
  XkbStateRec s;
  XkbGetState(static_cast<Display*>(dpy_), XkbUseCoreKbd, &s);
  return s.locked_mods & Mod2Mask;
}

}  // namespace uitest
