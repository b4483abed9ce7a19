/*
 * A horizontal slider whose value is held on the range and the step grid by coerce. Mouse presses
 * and drags map the pointer's x position through valueAt, while the arrow, Home and End keys add
 * to the value or set it. Both paths end in setValue, which raises ValueChanged only when the
 * coerced value differs. Changing Minimum, Maximum or StepFrequency runs the current value through
 * coerce again in rangeChanged.
 */
#include "ui/slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/detail/control_impl.h"

namespace ui {

namespace detail {

class SliderImpl : public ControlImpl {
 public:
  SliderImpl() {
    minHeight = 32;
    vAlign = VerticalAlignment::Top;
    updateFocusPolicy();
  }
  std::string_view typeName() const noexcept override { return "Slider"; }
  bool focusable() const noexcept override { return true; }

  static constexpr double kThumb = 20;
  double minimum = 0, maximum = 100, step = 1, value = 0;
  bool dragging = false;
  Event<IInspectable const&, RangeBaseValueChangedEventArgs const&> valueChanged;

  // Clamps into the range, then snaps to the nearest step counted from minimum. Example: a range
  // of 0 to 100 with step 7 turns 50 into 49 and 99 into 98. When maximum is below minimum the
  // upper bound becomes minimum, so the value stays at minimum.
  double coerce(double v) const {
    double hi = std::max(minimum, maximum);
    v = std::clamp(v, minimum, hi);
    if (step > 0) v = std::clamp(minimum + std::round((v - minimum) / step) * step, minimum, hi);
    return v;
  }
  void setValue(double v) {
    v = coerce(v);
    // No event and no repaint when coercion leaves the value as it was.
    if (v == value) return;
    double old = value;
    value = v;
    update();
    auto keep = self();
    valueChanged(handle(), RangeBaseValueChangedEventArgs(handle(), old, v));
  }
  void rangeChanged() {
    double v = coerce(value);
    // setValue raises ValueChanged for the shift; the update after it repaints when only the range
    // moved.
    if (v != value) setValue(v);
    update();
  }

  Size measureOverride(Size) override { return {kThumb, 32}; }
  Size arrangeOverride(Size s) override { return s; }

  // Zero for an empty or inverted range, which draws the thumb at the left end.
  double fraction() const {
    double r = maximum - minimum;
    return r > 0 ? (value - minimum) / r : 0;
  }
  // The thumb centre runs from kThumb/2 to the width minus kThumb/2. Example: a width of 220 gives
  // a 200 track, so x 120 maps to 0.55, which is the value 55 on a range of 0 to 100.
  void valueAt(double x) {
    double track = std::max(1.0, renderSize().Width - kThumb);
    double f = std::clamp((x - kThumb / 2) / track, 0.0, 1.0);
    setValue(minimum + f * (maximum - minimum));
  }

  void mousePress(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !effectiveEnabled()) return e->ignore();
    // Focus is taken on press only when the slider is a tab stop.
    if (tabStop && widget_) widget_->setFocus(Qt::MouseFocusReason);
    dragging = true;
    valueAt(e->position().x());
    e->accept();
  }
  void mouseMove(QMouseEvent* e) override {
    if (!dragging) return e->ignore();
    valueAt(e->position().x());
    e->accept();
  }
  void mouseRelease(QMouseEvent* e) override {
    if (!dragging) return e->ignore();
    dragging = false;
    e->accept();
  }
  void keyPress(QKeyEvent* e) override {
    // A key that routeKey reports as handled is not acted on here.
    if (routeKey(e, true)) return e->accept();
    // With no step, each key moves the value by a hundredth of the range.
    double s = step > 0 ? step : (maximum - minimum) / 100;
    switch (e->key()) {
      case Qt::Key_Right:
      case Qt::Key_Up: setValue(value + s); break;
      case Qt::Key_Left:
      case Qt::Key_Down: setValue(value - s); break;
      case Qt::Key_Home: setValue(minimum); break;
      case Qt::Key_End: setValue(maximum); break;
      default: return e->ignore();
    }
    e->accept();
  }

  void paint(QPainter& p) override {
    Size s = renderSize();
    double y = s.Height / 2;
    double track = std::max(0.0, s.Width - kThumb);
    // Uses the same track geometry as valueAt, so the thumb is drawn where a click at that x would
    // put the value.
    double x = kThumb / 2 + track * fraction();
    bool on = effectiveEnabled();
    p.setPen(Qt::NoPen);
    p.setBrush(palette::strongStroke());
    p.drawRoundedRect(QRectF(kThumb / 2, y - 2, track, 4), 2, 2);
    p.setBrush(on ? palette::accent() : palette::textDisabled());
    p.drawRoundedRect(QRectF(kThumb / 2, y - 2, x - kThumb / 2, 4), 2, 2);
    p.setBrush(palette::surface());
    p.setPen(QPen(palette::controlStroke(), 1));
    p.drawEllipse(QPointF(x, y), kThumb / 2 - 0.5, kThumb / 2 - 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? palette::accent() : palette::textDisabled());
    // The inner dot's radius is 4 while dragging, 7 when hovered and 5 otherwise.
    double inner = dragging ? 4 : hovered ? 7 : 5;
    p.drawEllipse(QPointF(x, y), inner, inner);
    paintFocus(p);
  }
};

}  // namespace detail

using detail::SliderImpl;

UI_DEFINE_IS_TYPE(Slider, SliderImpl)

namespace {
SliderImpl* SL(IInspectable const& h) { return detail::impl_of<SliderImpl>(h); }
}  // namespace

Slider::Slider() : Slider(detail::take, std::make_shared<SliderImpl>()) {}
double Slider::Minimum() const { return SL(*this)->minimum; }
void Slider::Minimum(double v) const {
  SL(*this)->minimum = v;
  SL(*this)->rangeChanged();
}
double Slider::Maximum() const { return SL(*this)->maximum; }
void Slider::Maximum(double v) const {
  SL(*this)->maximum = v;
  SL(*this)->rangeChanged();
}
double Slider::StepFrequency() const { return SL(*this)->step; }
void Slider::StepFrequency(double v) const {
  SL(*this)->step = std::max(0.0, v);
  SL(*this)->rangeChanged();
}
double Slider::Value() const { return SL(*this)->value; }
void Slider::Value(double v) const { SL(*this)->setValue(v); }
event_token Slider::ValueChanged(RangeBaseValueChangedEventHandler const& h) const { return SL(*this)->valueChanged.add(h); }
void Slider::ValueChanged(event_token const& t) const noexcept { SL(*this)->valueChanged.remove(t); }

}  // namespace ui
