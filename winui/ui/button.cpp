/*
 * Handles pointer and keyboard input, click dispatch and painting for ButtonBase, Button and
 * ToggleButton. The input handlers track the pressed and hovered flags and call onClick when a
 * press completes. ButtonBaseImpl's onClick only raises Click, Button's also opens its flyout, and
 * ToggleButton's advances the checked state first. The fill comes from the Background brush when
 * it is a solid colour, else from the palette.
 */
#include "ui/button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/detail/button_impl.h"
#include "ui/flyout.h"

namespace ui {

namespace detail {

void ButtonBaseImpl::mousePress(QMouseEvent* e) {
  // Other mouse buttons and a disabled button pass the event on. A press only arms the click,
  // which happens on release.
  if (e->button() != Qt::LeftButton || !effectiveEnabled()) return e->ignore();
  pressed = true;
  if (tabStop) widget_->setFocus(Qt::MouseFocusReason);
  update();
  e->accept();
}

void ButtonBaseImpl::mouseRelease(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return e->ignore();
  bool wasPressed = pressed;
  pressed = false;
  update();
  e->accept();
  // A click needs a press that began on this button, a release inside its rectangle, and the
  // button still enabled. Dragging out before release cancels it.
  if (wasPressed && widget_->rect().contains(e->position().toPoint()) && effectiveEnabled()) onClick();
}

void ButtonBaseImpl::mouseMove(QMouseEvent* e) {
  bool inside = widget_->rect().contains(e->position().toPoint());
  if (hovered != inside) {
    hovered = inside;
    update();
  }
  e->accept();
}

void ButtonBaseImpl::keyPress(QKeyEvent* e) {
  // Keys claimed by routeKey are used up before the button looks at them.
  if (routeKey(e, true)) return e->accept();
  // Enter clicks at once on press, while Space only arms and clicks on release, like the mouse.
  // Auto-repeat is skipped, so holding a key gives one click.
  if (!e->isAutoRepeat() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && effectiveEnabled()) {
    e->accept();
    onClick();
    return;
  }
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
    pressed = true;
    update();
    return e->accept();
  }
  e->ignore();
}

void ButtonBaseImpl::keyRelease(QKeyEvent* e) {
  if (routeKey(e, false)) return e->accept();
  // pressed must still be set, so a Space release with no matching press does nothing.
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && pressed) {
    pressed = false;
    update();
    e->accept();
    if (effectiveEnabled()) onClick();
    return;
  }
  e->ignore();
}

void ButtonBaseImpl::onClick() { raiseClick(); }

void ButtonBaseImpl::raiseClick() {
  // Keeps the button alive for the call even if a handler drops the last other reference to it.
  auto keep = self();
  click(handle(), RoutedEventArgs(handle()));
}

ButtonImpl::ButtonImpl() {
  padding = {11, 5, 11, 6};
  borderThickness = {1, 1, 1, 1};
  cornerRadius = {4, 4, 4, 4};
  hAlign = HorizontalAlignment::Left;
  vAlign = VerticalAlignment::Center;
  hContent = HorizontalAlignment::Center;
  vContent = VerticalAlignment::Center;
}

void ButtonImpl::onClick() {
  raiseClick();
  // Click handlers run first, then the flyout opens at this button. A stored value that is not a
  // FlyoutBase is ignored.
  if (auto f = flyout.try_as<FlyoutBase>()) f.ShowAt(FrameworkElement(take, self()));
}

namespace {
QColor mix(QColor const& base, QColor const& over, double amount) {
  return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                          base.greenF() + (over.greenF() - base.greenF()) * amount,
                          base.blueF() + (over.blueF() - base.blueF()) * amount, base.alphaF());
}
}  // namespace

void ButtonImpl::paint(QPainter& p) {
  auto explicitFill = paintColor(background);
  QColor fill;
  if (explicitFill) {
    fill = *explicitFill;
    // A solid background is darkened 12% toward black when pressed, or lightened 8% toward white
    // when hovered. For example, a red channel of 0.5 becomes 0.44 when pressed.
    if (pressed) fill = mix(fill, Qt::black, 0.12);
    else if (hovered) fill = mix(fill, Qt::white, 0.08);
  } else {
    fill = pressed ? palette::controlFillPressed() : hovered ? palette::controlFillHover() : palette::controlFill();
  }
  // A disabled button's fill keeps half its alpha, for explicit and palette colours alike.
  if (!effectiveEnabled()) fill.setAlphaF(fill.alphaF() * 0.5);
  QColor stroke = paintColor(borderBrush).value_or(palette::controlStroke());
  paintChrome(p, fill, stroke);
  paintFocus(p);
}

void ToggleButtonImpl::setChecked(std::optional<bool> v) {
  // An unchanged value raises no event.
  if (checked == v) return;
  checked = v;
  update();
  auto keep = self();
  RoutedEventArgs args(handle());
  if (!v) indeterminateEvent(handle(), args);
  else if (*v) checkedEvent(handle(), args);
  else uncheckedEvent(handle(), args);
}

void ToggleButtonImpl::onClick() {
  std::optional<bool> next;
  // Cycle: true goes to indeterminate when three-state, else to false; indeterminate goes to false
  // and false goes to true.
  if (checked == true) next = threeState ? std::nullopt : std::optional<bool>(false);
  else if (!checked) next = false;
  else next = true;
  // The new state and its event come before Click.
  setChecked(next);
  raiseClick();
}

}  // namespace detail

using detail::ButtonBaseImpl;
using detail::ButtonImpl;

UI_DEFINE_IS_TYPE(ButtonBase, ButtonBaseImpl)
UI_DEFINE_IS_TYPE(Button, ButtonImpl)

event_token ButtonBase::Click(RoutedEventHandler const& h) const { return detail::impl_of<ButtonBaseImpl>(*this)->click.add(h); }
void ButtonBase::Click(event_token const& t) const noexcept { detail::impl_of<ButtonBaseImpl>(*this)->click.remove(t); }

Button::Button() : Button(detail::take, std::make_shared<ButtonImpl>()) {}
FlyoutBase Button::Flyout() const { return detail::impl_of<ButtonImpl>(*this)->flyout.try_as<FlyoutBase>(); }
void Button::Flyout(FlyoutBase const& v) const { detail::impl_of<ButtonImpl>(*this)->flyout = v; }

}  // namespace ui
