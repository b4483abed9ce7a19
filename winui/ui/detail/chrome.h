#pragma once
// Background, border, corner radius and padding, shared by panels and Border.
// These elements own no widget of their own; one appears when there is
// something to paint.
#include <QPainter>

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

  // A card that takes the keyboard focus (IsTabStop): its background widget
  // is made for it and takes the focus, keys route from it.
  bool tabStop = false;
  bool keyboardFocused = false;
  void setTabStop(bool v) {
    tabStop = v;
    ensureWidget();
    if (widget_) widget_->setFocusPolicy(v ? Qt::StrongFocus : Qt::NoFocus);
  }
  QWidget* focusTarget() const override {
    if (tabStop && widget_) return widget_;
    return UIElementImpl::focusTarget();
  }
  void focusChanged(bool in, bool byKeyboard) override {
    keyboardFocused = in && byKeyboard;
    update();
  }

  void paint(QPainter& p) override {
    Size s = renderSize();
    paintBox(p, QRectF(0, 0, s.Width, s.Height), cornerRadius, borderThickness, paintColor(background),
             paintColor(borderBrush));
    if (keyboardFocused) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 2));
      p.drawPath(roundedPath(QRectF(1, 1, s.Width - 2, s.Height - 2), cornerRadius));
    }
  }

 protected:
  void widgetCreated() override {
    if (tabStop) widget_->setFocusPolicy(Qt::StrongFocus);
  }
  bool needsBackgroundWidget() const noexcept override {
    if (tabStop) return true;
    bool border = borderThickness.Left > 0 || borderThickness.Top > 0 || borderThickness.Right > 0 ||
                  borderThickness.Bottom > 0;
    return static_cast<bool>(background) || (border && static_cast<bool>(borderBrush));
  }
};

}  // namespace ui::detail
