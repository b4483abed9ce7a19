#pragma once
// The desktop of an X display: RandR monitors, the root window as the
// virtual screen, MIT-SHM capture, XDAMAGE change reports and XTEST input.
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace hv::platform::x11 {

// Nothing when the display cannot be opened.
std::shared_ptr<Desktop> openDesktop(const std::string& displayName);

}  // namespace hv::platform::x11
