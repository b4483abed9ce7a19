#pragma once
// Brush objects and the colour a painter uses for a brush handle.
#include <QColor>
#include <optional>

#include "ui/brush.h"

namespace ui::detail {

class BrushImpl : public DependencyObjectImpl {
 public:
  double opacity = 1;
};

class SolidColorBrushImpl : public BrushImpl {
 public:
  std::string_view typeName() const noexcept override { return "SolidColorBrush"; }
  Color color{0xFF, 0, 0, 0};
};

// The colour to paint with, or nothing for an empty brush.
std::optional<QColor> paintColor(Brush const& brush);
inline QColor toQColor(Color c) { return QColor(c.R, c.G, c.B, c.A); }
inline Color fromQColor(QColor const& c) {
  return {static_cast<uint8_t>(c.alpha()), static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
          static_cast<uint8_t>(c.blue())};
}

}  // namespace ui::detail
