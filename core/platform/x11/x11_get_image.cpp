#include "platform/x11/x11_get_image.h"

// Xlib's request macros; kept to this file, since the header also defines
// min and max as macros.
#include <X11/Xlibint.h>

namespace hv::platform::x11 {

bool readImageInto(Display* dpy, Drawable drawable, int x, int y, unsigned width, unsigned height,
                   std::uint8_t* target, std::size_t size) {
  xGetImageReply reply;
  xGetImageReq* request;
  LockDisplay(dpy);
  GetReq(GetImage, request);
  request->drawable = drawable;
  request->x = static_cast<INT16>(x);
  request->y = static_cast<INT16>(y);
  request->width = static_cast<CARD16>(width);
  request->height = static_cast<CARD16>(height);
  request->planeMask = 0xFFFFFFFFu;  // every plane
  request->format = ZPixmap;
  bool read = false;
  if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse) != 0) {
    if ((std::size_t(reply.length) << 2) == size) {
      _XReadPad(dpy, reinterpret_cast<char*>(target), static_cast<long>(size));
      read = true;
    } else {
      _XEatDataWords(dpy, reply.length);
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  return read;
}

}  // namespace hv::platform::x11
