#pragma once
// Painting helpers shared by borders, panels and controls.
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <optional>

#include "ui/foundation.h"

class QPainter;

namespace ui::detail {

QPainterPath roundedPath(QRectF const& r, CornerRadius const& radius);
// A box with WinUI's border semantics: the border drawn inside the bounds,
// the background filling the area inside the border.
void paintBox(QPainter& p, QRectF const& bounds, CornerRadius const& radius, Thickness const& border,
              std::optional<QColor> const& background, std::optional<QColor> const& borderColor);

}  // namespace ui::detail
