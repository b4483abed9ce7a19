#include "platform/x11/x11_cursor.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace hv::platform::x11 {

PointerPainter::PointerPainter(Connection& connection) : connection(connection) {
  int event, error, major = 0, minor = 0;
  // The extension answers requests only after its version was asked for.
  available = XFixesQueryExtension(connection.display(), &event, &error) &&
              XFixesQueryVersion(connection.display(), &major, &minor) && major >= 1;
}

void PointerPainter::paint(const Rect& rect, std::uint8_t* pixels) {
  if (!available) return;
  XFixesCursorImage* image = XFixesGetCursorImage(connection.display());
  if (image == nullptr) return;
  const std::int64_t width = rect.width(), height = rect.height();
  // The image's top left corner, in picture coordinates.
  const std::int64_t left = std::int64_t(image->x) - image->xhot - rect.left;
  const std::int64_t top = std::int64_t(image->y) - image->yhot - rect.top;
  const std::int64_t fromX = std::max<std::int64_t>(0, -left), toX = std::min<std::int64_t>(image->width, width - left);
  const std::int64_t fromY = std::max<std::int64_t>(0, -top), toY = std::min<std::int64_t>(image->height, height - top);
  for (std::int64_t y = fromY; y < toY; ++y) {
    // Each pixel is premultiplied ARGB in an unsigned long, which is eight
    // bytes wide on 64-bit systems: the value sits in its low 32 bits.
    const unsigned long* source = image->pixels + y * image->width;
    std::uint8_t* target = pixels + ((top + y) * width + left) * 4;
    for (std::int64_t x = fromX; x < toX; ++x) {
      const auto argb = static_cast<std::uint32_t>(source[x]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* p = target + x * 4;
      const std::uint32_t keep = 255 - alpha;
      p[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xFF) + (p[0] * keep + 127) / 255));
      p[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xFF) + (p[1] * keep + 127) / 255));
      p[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xFF) + (p[2] * keep + 127) / 255));
    }
  }
  XFree(image);
}

}  // namespace hv::platform::x11
