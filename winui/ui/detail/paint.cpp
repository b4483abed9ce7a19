/*
 * Builds rounded-rectangle outlines and paints bordered boxes with them. paintBox shrinks the
 * bounds by the border to get the background area and a smaller corner radius. When no corner is
 * rounded it fills plain rectangles. Otherwise it draws paths from roundedPath, using an even-odd
 * ring of an outer and an inner path for the border.
 */
#include "ui/detail/paint.h"

#include <QPainter>
#include <algorithm>

namespace ui::detail {

QPainterPath roundedPath(QRectF const& r, CornerRadius const& c) {
  QPainterPath path;
  if (r.isEmpty()) return path;
  // Each radius is clamped to half the shorter side, so opposite arcs never overlap: a 10 by 40
  // rectangle asked for radius 8 gets 5.
  auto fit = [&](double v) { return std::clamp(v, 0.0, std::min(r.width(), r.height()) / 2); };
  double tl = fit(c.TopLeft), tr = fit(c.TopRight), br = fit(c.BottomRight), bl = fit(c.BottomLeft);
  if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
    path.addRect(r);
    return path;
  }
  // The outline runs clockwise from the end of the top-left arc; each edge stops where the next
  // corner's arc begins.
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  // Each arc sweeps -90 degrees (clockwise on screen) through a box 2r wide set into its corner,
  // ending where the next straight edge starts.
  if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

void paintBox(QPainter& p, QRectF const& bounds, CornerRadius const& radius, Thickness const& border,
              std::optional<QColor> const& background, std::optional<QColor> const& borderColor) {
  QRectF inner = bounds.adjusted(border.Left, border.Top, -border.Right, -border.Bottom);
  // The inner radius is the outer one less half the widest border: radius 8 with a 4-wide border
  // gives an inner radius of 6, never below 0.
  double shrink = std::max({border.Left, border.Top, border.Right, border.Bottom}) / 2;
  CornerRadius innerRadius{std::max(0.0, radius.TopLeft - shrink), std::max(0.0, radius.TopRight - shrink),
                           std::max(0.0, radius.BottomRight - shrink), std::max(0.0, radius.BottomLeft - shrink)};
  bool hasBorder = border.Left > 0 || border.Top > 0 || border.Right > 0 || border.Bottom > 0;
  bool square = radius.TopLeft <= 0 && radius.TopRight <= 0 && radius.BottomRight <= 0 && radius.BottomLeft <= 0;
  if (square) {
    // Square boxes are rectangles to fill: no path to build and scan (fading
    // elements repaint every frame).
    if (background && background->alpha() > 0 && !inner.isEmpty()) p.fillRect(inner, *background);
    if (borderColor && borderColor->alpha() > 0 && hasBorder) {
      QRectF b = bounds;
      double midH = std::max(0.0, b.height() - border.Top - border.Bottom);
      // Top and bottom strips span the full width. The side strips fill only the height between
      // them, so no corner pixel is painted twice, which would show with translucent colours.
      if (border.Top > 0) p.fillRect(QRectF(b.left(), b.top(), b.width(), std::min(border.Top, b.height())), *borderColor);
      // The bottom strip gets only the height the top left over: with height 3, top 2 and bottom 2
      // it is 1 high.
      if (border.Bottom > 0 && b.height() > border.Top)
        p.fillRect(QRectF(b.left(), b.bottom() - std::min(border.Bottom, b.height() - border.Top), b.width(),
                          std::min(border.Bottom, b.height() - border.Top)),
                   *borderColor);
      if (border.Left > 0 && midH > 0)
        p.fillRect(QRectF(b.left(), b.top() + border.Top, std::min(border.Left, b.width()), midH), *borderColor);
      if (border.Right > 0 && midH > 0 && b.width() > border.Left)
        p.fillRect(QRectF(b.right() - std::min(border.Right, b.width() - border.Left), b.top() + border.Top,
                          std::min(border.Right, b.width() - border.Left), midH),
                   *borderColor);
    }
    return;
  }
  p.setPen(Qt::NoPen);
  if (background && background->alpha() > 0 && !inner.isEmpty()) {
    p.setBrush(*background);
    p.drawPath(roundedPath(inner, innerRadius));
  }
  if (borderColor && borderColor->alpha() > 0 && hasBorder) {
    // Under the odd-even rule the area inside both paths is not filled, so only the ring is
    // painted and the background stays as drawn.
    QPainterPath ring = roundedPath(bounds, radius);
    ring.addPath(roundedPath(inner, innerRadius));
    ring.setFillRule(Qt::OddEvenFill);
    p.setBrush(*borderColor);
    p.drawPath(ring);
  }
}

}  // namespace ui::detail
