#pragma once
// Measuring and drawing a block of text with WinUI's wrapping, trimming and
// line-count rules, on QTextLayout.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include "ui/foundation.h"

class QPainter;

namespace ui::detail {

struct TextStyle {
  QFont font;
  TextWrapping wrapping = TextWrapping::NoWrap;
  TextTrimming trimming = TextTrimming::None;
  TextAlignment alignment = TextAlignment::Left;
  int maxLines = 0;  // 0: no limit
};

Size measureText(QString const& text, TextStyle const& style, double maxWidth);
void drawText(QPainter& p, QString const& text, TextStyle const& style, QRectF const& rect, QColor const& color);

}  // namespace ui::detail
