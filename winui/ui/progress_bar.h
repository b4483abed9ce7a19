#pragma once
// ProgressBar: a thin bar between Minimum and Maximum, or an indeterminate
// animation while IsIndeterminate is set.
#include "ui/control.h"

namespace ui {

class ProgressBar : public Control {
  UI_HANDLE(ProgressBar, Control)
  ProgressBar();
  double Minimum() const;
  void Minimum(double v) const;
  double Maximum() const;
  void Maximum(double v) const;
  double Value() const;
  void Value(double v) const;
  bool IsIndeterminate() const;
  void IsIndeterminate(bool v) const;
  bool ShowError() const;
  void ShowError(bool v) const;
  bool ShowPaused() const;
  void ShowPaused(bool v) const;
};

}  // namespace ui
