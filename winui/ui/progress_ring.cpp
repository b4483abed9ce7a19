/*
 * Paints a progress ring as an arc. While active and indeterminate, the arc turns and grows and
 * shrinks; otherwise it starts at the top and runs clockwise over Value's share of the range. The
 * spin runs on the shared frame clock through animate, and clockId_ records the registration.
 * Paint calls ensureSpinning. The frame callback clears clockId_ and returns false once the ring
 * stops spinning, is hidden or leaves the tree. changed() stops the clock when IsActive or
 * IsIndeterminate turn the spin off. An inactive ring paints nothing.
 */
#include "ui/progress_ring.h"

#include <QPainter>

#include "ui/detail/control_impl.h"
#include "ui/detail/frame_clock.h"

namespace ui {

namespace detail {

class ProgressRingImpl : public ControlImpl {
 public:
  ProgressRingImpl() {
    width = 32;
    height = 32;
    hAlign = HorizontalAlignment::Center;
    vAlign = VerticalAlignment::Center;
  }
  ~ProgressRingImpl() override {
    // Ends the frame-clock registration, so no callback is left for a destroyed ring.
    if (clockId_) stopAnimating(clockId_);
  }
  std::string_view typeName() const noexcept override { return "ProgressRing"; }

  bool active = true, indeterminate = true;
  double minimum = 0, maximum = 100, value = 0;

  bool spinning() const noexcept { return active && indeterminate; }

  // Spins while shown; the clock lets go as soon as the ring is hidden or
  // leaves the tree, and paint starts it again.
  void ensureSpinning() {
    // A nonzero clockId_ means the ring is already registered, so repeated paints register only
    // once.
    if (clockId_ || !spinning()) return;
    // The callback holds only a weak pointer, so it does not keep the ring alive; if the ring is
    // gone, the callback returns false.
    std::weak_ptr<Object> weak = weak_from_this();
    clockId_ = animate([weak](double now) {
      auto self = std::static_pointer_cast<ProgressRingImpl>(weak.lock());
      if (!self) return false;
      // Clearing clockId_ here lets a later paint register again.
      if (!self->spinning() || !self->widget_ || !self->widget_->isVisible() || !self->root()) {
        self->clockId_ = 0;
        return false;
      }
      self->phase_ = now;
      self->update();
      return true;
    });
  }
  void changed() {
    // Only turning the spin off stops the clock here; turning it on leaves the start to the next
    // paint, which update asks for.
    if (!spinning() && clockId_) {
      stopAnimating(clockId_);
      clockId_ = 0;
    }
    update();
  }

  Size measureOverride(Size) override { return {}; }
  Size arrangeOverride(Size s) override { return s; }

  void paint(QPainter& p) override {
    if (!active) return;
    Size s = renderSize();
    double d = std::min(s.Width, s.Height);
    // The stroke is an eighth of the diameter, at least 1; the default 32 gives 4.
    double stroke = std::max(1.0, d / 8);
    // The rectangle is a square centred in the control, inset by half the stroke so the pen stays
    // inside it; for 32 by 32 it is (2, 2, 28, 28).
    QRectF r((s.Width - d) / 2 + stroke / 2, (s.Height - d) / 2 + stroke / 2, d - stroke, d - stroke);
    QColor c = paintColor(foreground).value_or(palette::accent());
    QPen pen(c, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (spinning()) {
      ensureSpinning();
      // The arc makes one full turn per 1000 units of phase, and its sweep swings from 90 to 270
      // degrees and back over the same period.
      double turn = std::fmod(phase_ / 1000.0, 1.0);
      double sweep = 90 + 180 * std::abs(std::sin(phase_ / 1000.0 * M_PI));
      // Qt takes angles in sixteenths of a degree with counter-clockwise positive, so the negative
      // values make the start and the sweep go clockwise.
      p.drawArc(r, static_cast<int>(-turn * 360 * 16), static_cast<int>(-sweep * 16));
      return;
    }
    double range = maximum - minimum;
    double f = range > 0 ? std::clamp((value - minimum) / range, 0.0, 1.0) : 0.0;
    // The arc starts at 90 degrees, the top. For a value of 50 in a range of 0 to 100, f is 0.5
    // and the span is -2880, half the ring, drawn clockwise.
    if (f > 0) p.drawArc(r, 90 * 16, static_cast<int>(-f * 360 * 16));
  }

 private:
  int64_t clockId_ = 0;
  double phase_ = 0;
};

}  // namespace detail

using detail::ProgressRingImpl;

UI_DEFINE_IS_TYPE(ProgressRing, ProgressRingImpl)

namespace {
ProgressRingImpl* R(IInspectable const& h) { return detail::impl_of<ProgressRingImpl>(h); }
}  // namespace

ProgressRing::ProgressRing() : ProgressRing(detail::take, std::make_shared<ProgressRingImpl>()) {}
bool ProgressRing::IsActive() const { return R(*this)->active; }
void ProgressRing::IsActive(bool v) const {
  R(*this)->active = v;
  R(*this)->changed();
}
bool ProgressRing::IsIndeterminate() const { return R(*this)->indeterminate; }
void ProgressRing::IsIndeterminate(bool v) const {
  R(*this)->indeterminate = v;
  R(*this)->changed();
}
double ProgressRing::Minimum() const { return R(*this)->minimum; }
void ProgressRing::Minimum(double v) const {
  R(*this)->minimum = v;
  R(*this)->update();
}
double ProgressRing::Maximum() const { return R(*this)->maximum; }
void ProgressRing::Maximum(double v) const {
  R(*this)->maximum = v;
  R(*this)->update();
}
double ProgressRing::Value() const { return R(*this)->value; }
void ProgressRing::Value(double v) const {
  // The upper bound is at least Minimum, so clamp gets an ordered range even when Maximum is below
  // Minimum.
  R(*this)->value = std::clamp(v, R(*this)->minimum, std::max(R(*this)->minimum, R(*this)->maximum));
  R(*this)->update();
}

}  // namespace ui
