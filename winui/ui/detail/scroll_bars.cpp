/*
 * Paints the thin scroll bar's handle from a cached translucent rounded picture. The picture is
 * rebuilt only when the handle's pixel size, its hover state or the device pixel ratio changes.
 * The style sheet set in the constructor still lays out the bar and reports hovering through the
 * style option.
 */
#include "ui/detail/scroll_bars.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace ui::detail {

ThinScrollBar::ThinScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  // The style sheet still gives the sizes, the handle's place and hovering.
  setStyleSheet(scrollBarStyle());
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
  QStyleOptionSlider option;
  initStyleOption(&option);
  QRect const handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  // A handle 4 px or less across would have nothing left once the 2 px margin is taken from each
  // side, so nothing is drawn.
  if (handle.width() <= 4 || handle.height() <= 4) return;
  bool const hot = (option.activeSubControls & QStyle::SC_ScrollBarSlider) && (option.state & QStyle::State_MouseOver);
  // The style's 2 px margin and 3 px corners.
  QRect const shape = handle.adjusted(2, 2, -2, -2);
  qreal const ratio = devicePixelRatioF();
  QSize const pixels = (QSizeF(shape.size()) * ratio).toSize();
  // The cache key is the pixel size, the hover state and the ratio; while all three match, the old
  // picture is drawn again unchanged.
  if (handle_.size() != pixels || handleHot_ != hot || handle_.devicePixelRatio() != ratio) {
    handle_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    handle_.setDevicePixelRatio(ratio);
    handle_.fill(Qt::transparent);
    handleHot_ = hot;
    QPainter shapePainter(&handle_);
    shapePainter.setRenderHint(QPainter::Antialiasing);
    shapePainter.setPen(Qt::NoPen);
    shapePainter.setBrush(QColor(255, 255, 255, hot ? 150 : 90));
    shapePainter.drawRoundedRect(QRectF(QPointF(), QSizeF(shape.size())), 3, 3);
  }
  QPainter p(this);
  p.drawImage(shape.topLeft(), handle_);
}

}  // namespace ui::detail
