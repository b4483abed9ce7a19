#pragma once
// Background, border, corner radius and padding, shared by panels and Border.
// These elements own no widget of their own; one appears when there is
// something to paint.
#include "ui/detail/box.h"
#include "ui/detail/brush_impl.h"
#include "ui/detail/element.h"
#include "ui/detail/paint.h"

namespace ui::detail {

class ChromeImpl : public UIElementImpl, public BoxGeometry {
 public:
  Brush background{nullptr};
  Brush borderBrush{nullptr};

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
