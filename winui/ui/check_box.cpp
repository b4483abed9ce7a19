/*
 * Sets the CheckBox's default layout and paints its box from the ToggleButtonImpl state. The
 * ToggleButton accessors here forward to that state. Setting IsChecked goes through setChecked, so
 * it raises the matching event just as a click does.
 */
#include "ui/check_box.h"

#include <QPainter>

#include "ui/detail/button_impl.h"

namespace ui {

namespace detail {

CheckBoxImpl::CheckBoxImpl() {
  hAlign = HorizontalAlignment::Left;
  vAlign = VerticalAlignment::Center;
  hContent = HorizontalAlignment::Left;
  vContent = VerticalAlignment::Center;
  minWidth = 120;
  minHeight = 32;
}

void CheckBoxImpl::paint(QPainter& p) {
  Size s = renderSize();
  // The box is centred vertically and rounded to whole pixels, and the half-pixel offset puts
  // one-pixel strokes on pixel centres. For example, a height of 32 gives a top of 6.5.
  QRectF box(0.5, std::round((s.Height - 20) / 2) + 0.5, 19, 19);
  // Checked and indeterminate (nullopt differs from false) both paint the filled accent box.
  bool on = checked != false;
  bool enabledNow = effectiveEnabled();
  p.setPen(Qt::NoPen);
  if (on) {
    QColor fill = palette::accent();
    if (hovered) fill = fill.lighter(108);
    if (!enabledNow) fill.setAlphaF(0.4);
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
    QPen pen(palette::accentText(), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // True draws a check mark polyline; indeterminate draws a horizontal dash.
    if (checked == true) {
      QPointF a(box.left() + 5, box.center().y() + 0.5), b(box.left() + 8.5, box.center().y() + 4),
          c(box.right() - 4.5, box.top() + 5.5);
      p.drawPolyline(QVector<QPointF>{a, b, c});
    } else {
      p.drawLine(QPointF(box.left() + 5.5, box.center().y()), QPointF(box.right() - 5.5, box.center().y()));
    }
  } else {
    QColor stroke = palette::strongStroke();
    if (!enabledNow) stroke.setAlphaF(0.3);
    // Unchecked shows a faint translucent black fill, or the hover fill when hovered.
    p.setBrush(hovered ? palette::controlFillHover() : QColor(0, 0, 0, 0x20));
    p.setPen(QPen(stroke, 1));
    p.drawRoundedRect(box, 4, 4);
  }
  paintFocus(p);
}

}  // namespace detail

using detail::ToggleButtonImpl;

UI_DEFINE_IS_TYPE(ToggleButton, ToggleButtonImpl)
UI_DEFINE_IS_TYPE(CheckBox, detail::CheckBoxImpl)

namespace {
ToggleButtonImpl* T(IInspectable const& h) { return detail::impl_of<ToggleButtonImpl>(h); }
}  // namespace

std::optional<bool> ToggleButton::IsChecked() const { return T(*this)->checked; }
void ToggleButton::IsChecked(std::optional<bool> v) const { T(*this)->setChecked(v); }
bool ToggleButton::IsThreeState() const { return T(*this)->threeState; }
// Changing this leaves the current value alone and only affects the cycle of the next click.
void ToggleButton::IsThreeState(bool v) const { T(*this)->threeState = v; }
event_token ToggleButton::Checked(RoutedEventHandler const& h) const { return T(*this)->checkedEvent.add(h); }
void ToggleButton::Checked(event_token const& t) const noexcept { T(*this)->checkedEvent.remove(t); }
event_token ToggleButton::Unchecked(RoutedEventHandler const& h) const { return T(*this)->uncheckedEvent.add(h); }
void ToggleButton::Unchecked(event_token const& t) const noexcept { T(*this)->uncheckedEvent.remove(t); }
event_token ToggleButton::Indeterminate(RoutedEventHandler const& h) const { return T(*this)->indeterminateEvent.add(h); }
void ToggleButton::Indeterminate(event_token const& t) const noexcept { T(*this)->indeterminateEvent.remove(t); }

CheckBox::CheckBox() : CheckBox(detail::take, std::make_shared<detail::CheckBoxImpl>()) {}

}  // namespace ui
