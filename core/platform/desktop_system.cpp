#include <cstdlib>

#include "platform/desktop.h"
#include "platform/x11/x11_desktop.h"

namespace hv::platform {

// The display system's desktop: the X display that DISPLAY names. Without
// one the host runs on the empty desktop and refuses to start sharing.
std::shared_ptr<Desktop> openSystemDesktop() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  return x11::openDesktop(display);
}

}  // namespace hv::platform
