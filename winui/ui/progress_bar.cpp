/*
 * Paints a thin progress bar: a 1-pixel track across the middle, with a 3-pixel rounded bar on top
 * of it. The bar is either filled to Value's share of the range or, when indeterminate, drawn as a
 * block sliding across. The handle's setters write fields of ProgressBarImpl and call update to
 * repaint. A 33 ms timer drives the indeterminate animation: paint starts it, and a tick stops it
 * once the widget is gone or hidden. Error and paused states change the colour and draw the fill
 * instead of the sliding block.
 */
#include "ui/progress_bar.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "ui/detail/control_impl.h"

namespace ui {

namespace detail {

class ProgressBarImpl : public ControlImpl {
 public:
  ProgressBarImpl() {
    minHeight = 3;
    animation_.setInterval(33);
    QObject::connect(&animation_, &QTimer::timeout, [this] {
      // A hidden bar does not keep the timer running; the next indeterminate paint starts it
      // again.
      if (!widget_ || !widget_->isVisible()) {
        animation_.stop();
        return;
      }
      update();
    });
    // The slide's position comes from this clock rather than from counting ticks, so late ticks do
    // not slow it down.
    clock_.start();
  }
  std::string_view typeName() const noexcept override { return "ProgressBar"; }

  double minimum = 0, maximum = 100, value = 0;
  bool indeterminate = false, error = false, paused = false;

  void setIndeterminate(bool v) {
    indeterminate = v;
    // Only turning the mode off stops the timer; turning it on leaves the start to paint.
    if (!v) animation_.stop();
    update();
  }

  Size measureOverride(Size) override { return {0, 3}; }
  Size arrangeOverride(Size s) override { return s; }

  void paint(QPainter& p) override {
    Size s = renderSize();
    double y = s.Height / 2;
    // Error wins over paused, and an explicit foreground colour replaces both.
    QColor bar = error ? QColor(0xFF, 0x99, 0xA4) : paused ? QColor(0xFC, 0xE1, 0x00) : palette::accent();
    if (auto c = paintColor(foreground)) bar = *c;
    if (!effectiveEnabled()) bar.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(paintColor(background).value_or(palette::strongStroke()));
    p.drawRect(QRectF(0, y - 0.5, s.Width, 1));
    p.setBrush(bar);
    if (indeterminate && !error && !paused) {
      if (!animation_.isActive()) animation_.start();
      // One sweep takes 2 s; t runs from 0 to 1.
      double t = std::fmod(clock_.elapsed() / 2000.0, 1.0);
      double w = s.Width * 0.4;
      // With Width 200, w is 80; at t = 0.5, x = -80 + 0.5 * 280 = 60, so the block covers 60 to
      // 140.
      double x = -w + t * (s.Width + w);
      // The block is clipped to the track: at t = 0.1, x = -52, so it is drawn from 0 to 28.
      QRectF r(std::max(0.0, x), y - 1.5, std::min(x + w, s.Width) - std::max(0.0, x), 3);
      if (r.width() > 0) p.drawRoundedRect(r, 1.5, 1.5);
      return;
    }
    double range = maximum - minimum;
    // A zero or inverted range draws no fill. With a range of 0 to 100 and a value of 25, a
    // quarter of the width is filled.
    double f = range > 0 ? std::clamp((value - minimum) / range, 0.0, 1.0) : 0.0;
    if (f > 0) p.drawRoundedRect(QRectF(0, y - 1.5, s.Width * f, 3), 1.5, 1.5);
  }

 private:
  QTimer animation_;
  QElapsedTimer clock_;
};

}  // namespace detail

using detail::ProgressBarImpl;

UI_DEFINE_IS_TYPE(ProgressBar, ProgressBarImpl)

namespace {
ProgressBarImpl* P(IInspectable const& h) { return detail::impl_of<ProgressBarImpl>(h); }
}  // namespace

ProgressBar::ProgressBar() : ProgressBar(detail::take, std::make_shared<ProgressBarImpl>()) {}
double ProgressBar::Minimum() const { return P(*this)->minimum; }
void ProgressBar::Minimum(double v) const {
  P(*this)->minimum = v;
  P(*this)->update();
}
double ProgressBar::Maximum() const { return P(*this)->maximum; }
void ProgressBar::Maximum(double v) const {
  P(*this)->maximum = v;
  P(*this)->update();
}
double ProgressBar::Value() const { return P(*this)->value; }
void ProgressBar::Value(double v) const {
  // A range value is kept between Minimum and Maximum, as RangeBase does.
  P(*this)->value = std::clamp(v, P(*this)->minimum, std::max(P(*this)->minimum, P(*this)->maximum));
  P(*this)->update();
}
bool ProgressBar::IsIndeterminate() const { return P(*this)->indeterminate; }
void ProgressBar::IsIndeterminate(bool v) const { P(*this)->setIndeterminate(v); }
bool ProgressBar::ShowError() const { return P(*this)->error; }
void ProgressBar::ShowError(bool v) const {
  P(*this)->error = v;
  P(*this)->update();
}
bool ProgressBar::ShowPaused() const { return P(*this)->paused; }
void ProgressBar::ShowPaused(bool v) const {
  P(*this)->paused = v;
  P(*this)->update();
}

}  // namespace ui
