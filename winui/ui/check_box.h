#pragma once
// ToggleButton and CheckBox: a checked state (true, false, or unset in
// three-state mode) with Checked, Unchecked and Indeterminate events.
#include <optional>

#include "ui/button.h"

namespace ui {

class ToggleButton : public ButtonBase {
  UI_HANDLE(ToggleButton, ButtonBase)
  std::optional<bool> IsChecked() const;
  void IsChecked(std::optional<bool> v) const;
  bool IsThreeState() const;
  void IsThreeState(bool v) const;
  event_token Checked(RoutedEventHandler const& h) const;
  void Checked(event_token const& t) const noexcept;
  event_token Unchecked(RoutedEventHandler const& h) const;
  void Unchecked(event_token const& t) const noexcept;
  event_token Indeterminate(RoutedEventHandler const& h) const;
  void Indeterminate(event_token const& t) const noexcept;
};

class CheckBox : public ToggleButton {
  UI_HANDLE(CheckBox, ToggleButton)
  CheckBox();
};

}  // namespace ui
