#pragma once
// Background, border, corner radius and padding, shared by panels and Border.
// These elements own no widget of their own; one appears when there is
// something to paint.
#include "ui/detail/brush_impl.h"
#include "ui/detail/element.h"
#include "ui/detail/paint.h"

namespace ui::detail {

class ChromeImpl : public UIElementImpl {
 public:
  Brush background{nullptr};
  Brush borderBrush{nullptr};
  Thickness borderThickness;
  Thickness padding;
  CornerRadius cornerRadius;

  void setBackground(Brush const& b) {
    background = b;
    ensureWidget();
    update();
  }
  void setBorderBrush(Brush const& b) {
    borderBrush = b;
    ensureWidget();
    update();
  }
  void setBorderThickness(Thickness const& t) {
    borderThickness = t;
    ensureWidget();
    invalidateMeasure();
  }
  void setPadding(Thickness const& t) {
    padding = t;
    invalidateMeasure();
  }
  void setCornerRadius(CornerRadius const& r) {
    cornerRadius = r;
    update();
  }

  Size chrome() const noexcept {
    return {borderThickness.Left + borderThickness.Right + padding.Left + padding.Right,
            borderThickness.Top + borderThickness.Bottom + padding.Top + padding.Bottom};
  }
  Rect innerRect(Size outer) const noexcept {
    Size c = chrome();
    return {borderThickness.Left + padding.Left, borderThickness.Top + padding.Top, std::max(0.0, outer.Width - c.Width),
            std::max(0.0, outer.Height - c.Height)};
  }
  Size innerAvailable(Size available) const noexcept {
    Size c = chrome();
    return {std::max(0.0, available.Width - c.Width), std::max(0.0, available.Height - c.Height)};
  }

  void paint(QPainter& p) override {
    Size s = renderSize();
    paintBox(p, QRectF(0, 0, s.Width, s.Height), cornerRadius, borderThickness, paintColor(background),
             paintColor(borderBrush));
  }

 protected:
  bool needsBackgroundWidget() const noexcept override {
    bool border = borderThickness.Left > 0 || borderThickness.Top > 0 || borderThickness.Right > 0 ||
                  borderThickness.Bottom > 0;
    return static_cast<bool>(background) || (border && static_cast<bool>(borderBrush));
  }
};

}  // namespace ui::detail
