#pragma once
// ProgressRing: a spinning arc while active and indeterminate, or the share
// of Value between Minimum and Maximum. It spins on the shared animation
// timer only while it is shown.
#include "ui/control.h"

namespace ui {

class ProgressRing : public Control {
  UI_HANDLE(ProgressRing, Control)
  ProgressRing();
  bool IsActive() const;
  void IsActive(bool v) const;
  bool IsIndeterminate() const;
  void IsIndeterminate(bool v) const;
  double Minimum() const;
  void Minimum(double v) const;
  double Maximum() const;
  void Maximum(double v) const;
  double Value() const;
  void Value(double v) const;
};

}  // namespace ui
