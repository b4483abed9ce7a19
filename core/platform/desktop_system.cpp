#include "platform/desktop.h"

namespace hv::platform {

// The display system's desktop. None is wired in yet, so the host runs on
// the empty desktop until one is.
std::shared_ptr<Desktop> openSystemDesktop() { return nullptr; }

}  // namespace hv::platform
