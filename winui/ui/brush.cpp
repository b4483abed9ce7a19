/*
 * Backs Brush and SolidColorBrush with their implementation objects and turns a brush into the
 * QColor that painting code uses.
 */
#include "ui/brush.h"

#include <algorithm>
#include <cmath>

#include "ui/detail/brush_impl.h"

namespace ui {

using detail::BrushImpl;
using detail::SolidColorBrushImpl;

UI_DEFINE_IS_TYPE(Brush, BrushImpl)
UI_DEFINE_IS_TYPE(SolidColorBrush, SolidColorBrushImpl)

double Brush::Opacity() const { return detail::impl_of<BrushImpl>(*this)->opacity; }
// Clamped into 0..1, so for example 1.5 is stored as 1 and -0.2 as 0.
void Brush::Opacity(double v) const { detail::impl_of<BrushImpl>(*this)->opacity = std::clamp(v, 0.0, 1.0); }

SolidColorBrush::SolidColorBrush() : SolidColorBrush(detail::take, std::make_shared<SolidColorBrushImpl>()) {}
SolidColorBrush::SolidColorBrush(ui::Color c) : SolidColorBrush() { Color(c); }
ui::Color SolidColorBrush::Color() const { return detail::impl_of<SolidColorBrushImpl>(*this)->color; }
void SolidColorBrush::Color(ui::Color c) const { detail::impl_of<SolidColorBrushImpl>(*this)->color = c; }

namespace detail {

// Only solid colour brushes yield a colour; nullopt lets callers fall back to their defaults. For
// example, alpha 200 at opacity 0.5 paints with alpha 100.
std::optional<QColor> paintColor(Brush const& brush) {
  auto* b = dynamic_cast<SolidColorBrushImpl*>(brush.get_impl());
  if (!b) return std::nullopt;
  QColor c = toQColor(b->color);
  if (b->opacity < 1) c.setAlpha(static_cast<int>(std::lround(c.alpha() * b->opacity)));
  return c;
}

}  // namespace detail
}  // namespace ui
