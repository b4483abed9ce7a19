#pragma once
// ToggleSwitch: an on/off switch with a header and texts for both states.
// Toggled is raised whenever IsOn changes, by the user or by code.
#include "ui/control.h"

namespace ui {

class ToggleSwitch : public Control {
  UI_HANDLE(ToggleSwitch, Control)
  ToggleSwitch();
  bool IsOn() const;
  void IsOn(bool v) const;
  IInspectable Header() const;
  void Header(IInspectable const& v) const;
  IInspectable OnContent() const;
  void OnContent(IInspectable const& v) const;
  IInspectable OffContent() const;
  void OffContent(IInspectable const& v) const;
  event_token Toggled(RoutedEventHandler const& h) const;
  void Toggled(event_token const& t) const noexcept;
};

}  // namespace ui
