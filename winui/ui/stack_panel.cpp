/*
 * Lays children one after another along the orientation axis. Measure gives each child unbounded
 * room along that axis and the panel's inner room across it. It then sums the visible children's
 * desired lengths plus the spacing and adds the chrome. Arrange places each child at its desired
 * length and at the full inner width or height across.
 */
#include "ui/stack_panel.h"

#include "ui/detail/panel_impl.h"

namespace ui {

namespace detail {

Size StackPanelImpl::measureOverride(Size available) {
  Size inner = innerAvailable(available);
  bool vertical = orientation == Orientation::Vertical;
  Size childAvailable = vertical ? Size{inner.Width, kInfinity} : Size{kInfinity, inner.Height};
  double along = 0, across = 0;
  int visible = 0;
  for (auto const& c : children()) {
    // Every child is measured, collapsed ones too, before the collapsed check.
    c->measure(childAvailable);
    if (c->isCollapsed()) continue;
    Size d = c->desiredSize();
    along += vertical ? d.Height : d.Width;
    across = std::max(across, vertical ? d.Width : d.Height);
    ++visible;
  }
  // Example: three visible children 20, 30 and 10 high with spacing 5 give 70 along the axis.
  if (visible > 1) along += spacing * (visible - 1);
  Size c = chrome();
  return vertical ? Size{across + c.Width, along + c.Height} : Size{along + c.Width, across + c.Height};
}

Size StackPanelImpl::arrangeOverride(Size finalSize) {
  Rect inner = innerRect(finalSize);
  bool vertical = orientation == Orientation::Vertical;
  double pos = 0;
  bool first = true;
  for (auto const& c : children()) {
    if (c->isCollapsed()) {
      // Collapsed children get a zero-size rectangle at the inner origin and add no spacing.
      c->arrange({inner.X, inner.Y, 0, 0});
      continue;
    }
    // Spacing goes before each visible child except the first.
    if (!first) pos += spacing;
    first = false;
    Size d = c->desiredSize();
    if (vertical) {
      c->arrange({inner.X, inner.Y + pos, inner.Width, d.Height});
      pos += d.Height;
    } else {
      c->arrange({inner.X + pos, inner.Y, d.Width, inner.Height});
      pos += d.Width;
    }
  }
  return finalSize;
}

}  // namespace detail

using detail::StackPanelImpl;

UI_DEFINE_IS_TYPE(StackPanel, StackPanelImpl)

namespace {
StackPanelImpl* S(IInspectable const& h) { return detail::impl_of<StackPanelImpl>(h); }
}  // namespace

StackPanel::StackPanel() : StackPanel(detail::take, std::make_shared<StackPanelImpl>()) {}
ui::Orientation StackPanel::Orientation() const { return S(*this)->orientation; }
void StackPanel::Orientation(ui::Orientation v) const {
  S(*this)->orientation = v;
  // Orientation and spacing change the desired size, so both setters invalidate measure.
  S(*this)->invalidateMeasure();
}
double StackPanel::Spacing() const { return S(*this)->spacing; }
void StackPanel::Spacing(double v) const {
  S(*this)->spacing = v;
  S(*this)->invalidateMeasure();
}
ui::Thickness StackPanel::Padding() const { return S(*this)->padding; }
void StackPanel::Padding(ui::Thickness const& v) const { S(*this)->setPadding(v); }
Brush StackPanel::BorderBrush() const { return S(*this)->borderBrush; }
void StackPanel::BorderBrush(Brush const& v) const { S(*this)->setBorderBrush(v); }
ui::Thickness StackPanel::BorderThickness() const { return S(*this)->borderThickness; }
void StackPanel::BorderThickness(ui::Thickness const& v) const { S(*this)->setBorderThickness(v); }
ui::CornerRadius StackPanel::CornerRadius() const { return S(*this)->cornerRadius; }
void StackPanel::CornerRadius(ui::CornerRadius const& v) const { S(*this)->setCornerRadius(v); }

}  // namespace ui
