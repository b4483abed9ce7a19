#pragma once
// Changes of an X display as the server reports them: XDAMAGE on the root
// window for the pixels and, when the pointer is painted into the pictures,
// XInput 2 raw motion for its movements and XFIXES for its shape.
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace hv::platform::x11 {

// Opens a connection of its own, watched by a thread of its own that waits on
// the connection's descriptor. Nothing when the display cannot be opened or
// lacks an extension the watch needs; the caller then captures at every
// interval.
std::unique_ptr<ChangeWatch> openChangeWatch(const std::string& displayName, bool pointer,
                                             std::function<void()> onChange);

}  // namespace hv::platform::x11
