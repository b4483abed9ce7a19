#include "ui/render_target_bitmap.h"

#include <QImage>
#include <QPixmap>

#include "ui/detail/window_impl.h"

namespace ui {

bool RenderTargetBitmap::RenderToPng(UIElement const& element, hstring_view path) {
  auto* e = detail::impl_of<detail::UIElementImpl>(element);
  detail::WindowImpl* w = e ? e->window() : nullptr;
  if (!w) return false;
  Point o = e->originInRoot();
  Size s = e->renderSize();
  QRect area(static_cast<int>(std::lround(o.X)), static_cast<int>(std::lround(o.Y)),
             static_cast<int>(std::lround(s.Width)), static_cast<int>(std::lround(s.Height)));
  area &= w->top->rect();
  if (area.isEmpty()) return false;
  // Painting goes through the widgets themselves, so the picture does not
  // depend on a compositor or on the window being on top.
  QImage image = w->top->grab(area).toImage();
  return image.save(QString::fromUtf16(path.data(), static_cast<qsizetype>(path.size())), "PNG");
}

}  // namespace ui
