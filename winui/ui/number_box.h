#pragma once
// NumberBox: a text box for one number between Minimum and Maximum. Typed
// text counts when Enter is pressed or the box loses the focus; text that is
// no number puts the last value back, a number outside the range is
// clamped, an empty box is NaN. Up/Down step by SmallChange, PageUp/PageDown
// by LargeChange, and so do the spin buttons when shown.
#include "ui/control.h"

namespace ui {

enum class NumberBoxSpinButtonPlacementMode { Hidden, Compact, Inline };

class NumberBoxValueChangedEventArgs {
 public:
  NumberBoxValueChangedEventArgs(double oldValue, double newValue) noexcept : old_(oldValue), new_(newValue) {}
  double OldValue() const noexcept { return old_; }
  double NewValue() const noexcept { return new_; }

 private:
  double old_, new_;
};
using NumberBoxValueChangedEventHandler = std::function<void(IInspectable const&, NumberBoxValueChangedEventArgs const&)>;

class NumberBox : public Control {
  UI_HANDLE(NumberBox, Control)
  NumberBox();
  double Minimum() const;
  void Minimum(double v) const;
  double Maximum() const;
  void Maximum(double v) const;
  // NaN while the box is empty; a number is kept within Minimum and Maximum.
  double Value() const;
  void Value(double v) const;
  double SmallChange() const;
  void SmallChange(double v) const;
  double LargeChange() const;
  void LargeChange(double v) const;
  NumberBoxSpinButtonPlacementMode SpinButtonPlacementMode() const;
  void SpinButtonPlacementMode(NumberBoxSpinButtonPlacementMode v) const;
  // The text shown; setting it counts as typed text that was committed.
  hstring Text() const;
  void Text(hstring_view v) const;
  hstring PlaceholderText() const;
  void PlaceholderText(hstring_view v) const;
  // Raised after Value changed (not when NaN stays NaN).
  event_token ValueChanged(NumberBoxValueChangedEventHandler const& h) const;
  void ValueChanged(event_token const& t) const noexcept;
};

}  // namespace ui
