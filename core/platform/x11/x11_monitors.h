#pragma once
// Monitors of an X display: the RandR monitors (a monitor's id is its RandR
// name) and the root window as the whole virtual screen.
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace hv::platform::x11 {

// Both ask the server afresh on every call, over a connection that the
// calling thread keeps open for later calls. A display that cannot be
// reached has no monitors and an empty virtual screen.
std::vector<MonitorRecord> readMonitors(const std::string& displayName);
Rect readVirtualScreen(const std::string& displayName);

}  // namespace hv::platform::x11
