#pragma once
// Screen pixels of an X display: MIT-SHM into one shared segment reused from
// picture to picture, or, where the server cannot share memory with us (a
// remote display, another IPC namespace), plain GetImage replies read straight
// into the caller's buffer.
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace hv::platform::x11 {

enum class Transfer { sharedMemory, getImage };

// Opens a connection of its own for the calling thread. sharedMemory falls
// back to getImage when the server refuses the segment. Nothing when the
// display cannot be opened.
std::unique_ptr<ScreenGrabber> openGrabber(const std::string& displayName, Transfer preferred = Transfer::sharedMemory);

}  // namespace hv::platform::x11
