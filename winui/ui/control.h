#pragma once
// Control and ContentControl: colours, border, padding, font and the enabled
// state, which a control passes on to everything inside it.
#include "ui/brush.h"
#include "ui/data_template.h"
#include "ui/framework_element.h"

namespace ui {

class Control : public FrameworkElement {
  UI_HANDLE(Control, FrameworkElement)
  // For style setters (ui/style.h).
  static DependencyProperty PaddingProperty();
  static DependencyProperty BackgroundProperty();
  static DependencyProperty BorderBrushProperty();
  static DependencyProperty BorderThicknessProperty();
  static DependencyProperty CornerRadiusProperty();
  Brush Background() const;
  void Background(Brush const& v) const;
  Brush Foreground() const;
  void Foreground(Brush const& v) const;
  Brush BorderBrush() const;
  void BorderBrush(Brush const& v) const;
  ui::Thickness BorderThickness() const;
  void BorderThickness(ui::Thickness const& v) const;
  ui::Thickness Padding() const;
  void Padding(ui::Thickness const& v) const;
  ui::CornerRadius CornerRadius() const;
  void CornerRadius(ui::CornerRadius const& v) const;
  double FontSize() const;
  void FontSize(double v) const;
  ui::FontWeight FontWeight() const;
  void FontWeight(ui::FontWeight v) const;
  hstring FontFamily() const;
  void FontFamily(hstring_view v) const;
  // The control's own flag; the control is also disabled inside a disabled one.
  bool IsEnabled() const;
  void IsEnabled(bool v) const;
  bool IsTabStop() const;
  void IsTabStop(bool v) const;
  ui::HorizontalAlignment HorizontalContentAlignment() const;
  void HorizontalContentAlignment(ui::HorizontalAlignment v) const;
  ui::VerticalAlignment VerticalContentAlignment() const;
  void VerticalContentAlignment(ui::VerticalAlignment v) const;
  ui::FocusState FocusState() const;
  // False: no focus rectangle is drawn when the keyboard reaches the control.
  bool UseSystemFocusVisuals() const;
  void UseSystemFocusVisuals(bool v) const;
};

class ContentControl : public Control {
  UI_HANDLE(ContentControl, Control)
  ContentControl();
  // Any element, or a boxed string shown as text.
  IInspectable Content() const;
  void Content(IInspectable const& v) const;
  // While set, the template's tree is shown instead of the content.
  DataTemplate ContentTemplate() const;
  void ContentTemplate(DataTemplate const& v) const;
};

// A page-like container for code-built content (the session page's host).
class UserControl : public Control {
  UI_HANDLE(UserControl, Control)
  UserControl();
  UIElement Content() const;
  void Content(UIElement const& v) const;
};

}  // namespace ui
