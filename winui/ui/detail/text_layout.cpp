/*
 * Measures and draws a block of text with QTextLayout under WinUI-style wrapping, trimming,
 * alignment and line-limit rules. Both paths normalise line endings into line separators, build
 * the same QTextOption and stack the lines top to bottom. Measuring returns the rounded-up width
 * of the widest line and the total height. Drawing first collects each line's span and position,
 * then paints each line, eliding it where trimming asks.
 */
#include "ui/detail/text_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace ui::detail {

namespace {

// QTextLayout ends a line at a line separator, wrapped or not.
QString prepared(QString text) {
  // Every ending becomes one "\n" first, so each turns into exactly one separator; a "\r\n" pair
  // would otherwise give two.
  text = withLineFeeds(std::move(text));
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

QTextOption optionFor(TextStyle const& style) {
  QTextOption opt;
  switch (style.wrapping) {
    case TextWrapping::NoWrap: opt.setWrapMode(QTextOption::NoWrap); break;
    // Wrap may also break inside a word that is too long for the width; WrapWholeWords breaks only
    // at word boundaries.
    case TextWrapping::Wrap: opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere); break;
    case TextWrapping::WrapWholeWords: opt.setWrapMode(QTextOption::WordWrap); break;
  }
  switch (style.alignment) {
    // Justify is laid out and drawn left-aligned; no justification is done.
    case TextAlignment::Left:
    case TextAlignment::Justify: opt.setAlignment(Qt::AlignLeft); break;
    case TextAlignment::Center: opt.setAlignment(Qt::AlignHCenter); break;
    case TextAlignment::Right: opt.setAlignment(Qt::AlignRight); break;
  }
  return opt;
}

}  // namespace

QString withLineFeeds(QString text) {
  // "\r\n" is replaced before a lone "\r", so "a\r\nb" becomes "a\nb", not "a\n\nb".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

Size measureText(QString const& raw, TextStyle const& style, double maxWidth) {
  QFontMetricsF fm(style.font);
  // Empty text still reports one line's height and zero width.
  if (raw.isEmpty()) return {0, std::ceil(fm.height())};
  QString text = prepared(raw);
  QTextLayout layout(text, style.font);
  layout.setTextOption(optionFor(style));
  // An infinite maxWidth, meaning an unbounded measure, turns wrapping off, so each line is as
  // wide as its own text.
  bool wrap = style.wrapping != TextWrapping::NoWrap && std::isfinite(maxWidth);
  double width = 0, height = 0;
  int lines = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // 1e7 acts as an unbounded line width; max(1, …) keeps a zero or negative width from leaving a
    // line no room.
    line.setLineWidth(wrap ? std::max(1.0, maxWidth) : 1e7);
    line.setPosition(QPointF(0, height));
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
    // With maxLines 2 the loop stops after the second line, so later lines add neither height nor
    // width.
    if (style.maxLines > 0 && ++lines >= style.maxLines) break;
  }
  layout.endLayout();
  // Trimmed text can be drawn narrower with an ellipsis, so the reported width is capped at what
  // is available.
  if (style.trimming != TextTrimming::None && std::isfinite(maxWidth)) width = std::min(width, maxWidth);
  return {std::ceil(width), std::ceil(height)};
}

void drawText(QPainter& p, QString const& raw, TextStyle const& style, QRectF const& rect, QColor const& color) {
  if (raw.isEmpty() || rect.width() <= 0) return;
  QString text = prepared(raw);
  p.save();
  p.setPen(color);
  p.setFont(style.font);
  QFontMetricsF fm(style.font);
  QTextLayout layout(text, style.font);
  layout.setTextOption(optionFor(style));
  bool wrap = style.wrapping != TextWrapping::NoWrap;
  // Lines are collected first and painted afterwards, because whether the last kept line was cut
  // short is only known once layout stops.
  struct Drawn {
    int start, length;
    double y, height, natural;
  };
  std::vector<Drawn> lines;
  double y = 0;
  bool truncated = false;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(wrap ? rect.width() : 1e7);
    line.setPosition(QPointF(0, y));
    // True for the last line maxLines allows: with maxLines 3 this is the third line, when
    // lines.size() is 2.
    bool lastAllowed = style.maxLines > 0 && static_cast<int>(lines.size()) + 1 >= style.maxLines;
    // With trimming and wrapping on, a line reaching past the rect's bottom (with 0.5 px slack)
    // ends layout. The first line is always kept, so something is shown.
    bool overflowsHeight = style.trimming != TextTrimming::None && wrap && !lines.empty() &&
                           y + line.height() > rect.height() + 0.5;
    if (overflowsHeight) {
      truncated = true;
      break;
    }
    lines.push_back({line.textStart(), line.textLength(), y, line.height(), line.naturalTextWidth()});
    y += line.height();
    if (lastAllowed) {
      // Truncated only when text remains after this last allowed line, so text that fits in
      // exactly maxLines gets no ellipsis.
      truncated = line.textStart() + line.textLength() < text.size();
      break;
    }
  }
  layout.endLayout();

  bool trim = style.trimming == TextTrimming::CharacterEllipsis || style.trimming == TextTrimming::WordEllipsis;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto const& l = lines[i];
    bool last = i + 1 == lines.size();
    // The last line of truncated text takes all the remaining text, so eliding it shows that more
    // follows.
    QString part = last && truncated ? text.mid(l.start) : text.mid(l.start, l.length);
    part.replace(QChar::LineSeparator, QLatin1Char(' '));
    // Elides only under an ellipsis trimming, and only when the text was cut short or the line is
    // wider than the rect.
    bool elide = trim && ((last && truncated) || l.natural > rect.width() + 0.5 ||
                          fm.horizontalAdvance(part) > rect.width() + 0.5);
    if (elide) part = fm.elidedText(part.trimmed(), Qt::ElideRight, rect.width());
    QRectF lineRect(rect.left(), rect.top() + l.y, rect.width(), l.height);
    int align = Qt::AlignVCenter;
    align |= style.alignment == TextAlignment::Center  ? Qt::AlignHCenter
             : style.alignment == TextAlignment::Right ? Qt::AlignRight
                                                       : Qt::AlignLeft;
    // A line that is still too wide (no trimming, or Clip) is left-aligned so its start stays
    // visible; TextDontClip lets it run past the rect.
    if (!elide && fm.horizontalAdvance(part) > rect.width()) align = (align & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft;
    p.drawText(lineRect, align | Qt::TextDontClip, part);
  }
  p.restore();
}

}  // namespace ui::detail
