#include <X11/extensions/scrnsaver.h>

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_drop.h"

namespace hv::platform::x11 {

ScreenState screenState(const std::string& displayName) {
  const auto connection = Connection::open(displayName);
  if (!connection) return ScreenState::unreachable;
  Display* display = connection->display();
  int event = 0, error = 0;
  if (XScreenSaverQueryExtension(display, &event, &error)) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info != nullptr) {
      const bool on = XScreenSaverQueryInfo(display, connection->root(), info) != 0 && info->state == ScreenSaverOn;
      XFree(info);
      if (on) return ScreenState::locked;
    }
  }
  // A screen locker holds the keyboard; so does a secure prompt. Taking it
  // for a moment tells whether anyone does.
  const int grab = XGrabKeyboard(display, connection->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (grab == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
  XSync(display, False);
  if (connection->lost()) return ScreenState::unreachable;
  return grab == AlreadyGrabbed || grab == GrabFrozen ? ScreenState::locked : ScreenState::unlocked;
}

}  // namespace hv::platform::x11
