#pragma once
// Slider (horizontal): Minimum, Maximum, StepFrequency and Value, changed by
// dragging, clicking the track or the arrow, Home and End keys; ValueChanged
// after every change.
#include "ui/control.h"

namespace ui {

class RangeBaseValueChangedEventArgs : public RoutedEventArgs {
 public:
  RangeBaseValueChangedEventArgs(IInspectable source, double oldValue, double newValue)
      : RoutedEventArgs(std::move(source)), old_(oldValue), new_(newValue) {}
  double OldValue() const { return old_; }
  double NewValue() const { return new_; }

 private:
  double old_, new_;
};
using RangeBaseValueChangedEventHandler = std::function<void(IInspectable const&, RangeBaseValueChangedEventArgs const&)>;

class Slider : public Control {
  UI_HANDLE(Slider, Control)
  Slider();
  double Minimum() const;
  void Minimum(double v) const;
  double Maximum() const;
  void Maximum(double v) const;
  double StepFrequency() const;
  void StepFrequency(double v) const;
  // Kept between Minimum and Maximum and on a step from Minimum.
  double Value() const;
  void Value(double v) const;
  event_token ValueChanged(RangeBaseValueChangedEventHandler const& h) const;
  void ValueChanged(event_token const& t) const noexcept;
};

}  // namespace ui
