#pragma once
// ButtonBase and Button: any content, Click by pointer or keyboard, and an
// optional flyout opened on click.
#include "ui/control.h"

namespace ui {

class FlyoutBase;

class ButtonBase : public ContentControl {
  UI_HANDLE(ButtonBase, ContentControl)
  event_token Click(RoutedEventHandler const& h) const;
  void Click(event_token const& t) const noexcept;
};

class Button : public ButtonBase {
  UI_HANDLE(Button, ButtonBase)
  Button();
  FlyoutBase Flyout() const;
  void Flyout(FlyoutBase const& v) const;
};

}  // namespace ui
