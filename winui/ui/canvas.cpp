/*
 * Canvas places each child at its attached left and top, at the child's own desired size. The
 * static setters store these values on the element and request a new arrange from its parent. The
 * z-index setter applies to elements in any panel.
 */
#include "ui/canvas.h"

#include "ui/detail/panel_impl.h"

namespace ui {

namespace detail {

Size CanvasImpl::measureOverride(Size) {
  // Children measure with unlimited space, and the canvas itself asks for no space, so its content
  // never grows it.
  for (auto const& c : children()) c->measure({kInfinity, kInfinity});
  return {};
}

Size CanvasImpl::arrangeOverride(Size finalSize) {
  for (auto const& c : children()) {
    Size d = c->desiredSize();
    c->arrange({c->canvasLeft, c->canvasTop, d.Width, d.Height});
  }
  return finalSize;
}

}  // namespace detail

using detail::CanvasImpl;
using detail::UIElementImpl;

UI_DEFINE_IS_TYPE(Canvas, CanvasImpl)

namespace {
UIElementImpl* E(IInspectable const& h) { return detail::impl_of<UIElementImpl>(h); }
void relayout(UIElementImpl* e) {
  // Only the parent's arrange is invalidated, since moving a child changes no sizes. An element
  // without a parent just keeps the value.
  if (auto* p = e->parent()) p->invalidateArrange();
}
}  // namespace

Canvas::Canvas() : Canvas(detail::take, std::make_shared<CanvasImpl>()) {}

void Canvas::SetLeft(UIElement const& e, double v) {
  E(e)->canvasLeft = v;
  relayout(E(e));
}
double Canvas::GetLeft(UIElement const& e) { return E(e)->canvasLeft; }
void Canvas::SetTop(UIElement const& e, double v) {
  E(e)->canvasTop = v;
  relayout(E(e));
}
double Canvas::GetTop(UIElement const& e) { return E(e)->canvasTop; }

void Canvas::SetZIndex(UIElement const& e, int32_t v) {
  auto* impl = E(e);
  // An unchanged z-index skips the stacking pass.
  if (impl->zIndex == v) return;
  impl->zIndex = v;
  // The stacking of the widgets follows; a pass applies it.
  impl->markStackingDirty();
  impl->invalidateArrange();
}
int32_t Canvas::GetZIndex(UIElement const& e) { return E(e)->zIndex; }

}  // namespace ui
