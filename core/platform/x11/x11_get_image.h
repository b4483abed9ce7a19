#pragma once
// A GetImage request whose reply is read straight into memory the caller
// owns: Xlib's XGetImage allocates a fresh frame-sized buffer per call, whose
// first touch alone costs more than the transfer.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

namespace hv::platform::x11 {

// Reads the ZPixmap of (x, y, width, height) of drawable into target, which
// holds exactly size bytes; false on any error or a reply of another size.
bool readImageInto(Display* display, Drawable drawable, int x, int y, unsigned width, unsigned height,
                   std::uint8_t* target, std::size_t size);

}  // namespace hv::platform::x11
