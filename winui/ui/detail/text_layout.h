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

// "\r\n", "\r" and "\n" each as one "\n": every one of them ends a line
// wherever text is shown, as in WinUI, whose text boxes give "\r".
QString withLineFeeds(QString text);

Size measureText(QString const& text, TextStyle const& style, double maxWidth);
void drawText(QPainter& p, QString const& text, TextStyle const& style, QRectF const& rect, QColor const& color);

}  // namespace ui::detail
