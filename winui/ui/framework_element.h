#pragma once
// FrameworkElement: size, margin and alignment for layout, the name and tag,
// the actual size after layout, and the Loaded and SizeChanged events, which
// are raised after a layout pass from the event loop.
#include "ui/ui_element.h"

namespace ui {

class DependencyProperty;

class FrameworkElement : public UIElement {
  UI_HANDLE(FrameworkElement, UIElement)
  // For style setters (ui/style.h).
  static DependencyProperty WidthProperty();
  static DependencyProperty MinWidthProperty();
  static DependencyProperty MaxWidthProperty();
  static DependencyProperty HeightProperty();
  static DependencyProperty MinHeightProperty();
  static DependencyProperty MaxHeightProperty();
  static DependencyProperty MarginProperty();

  double Width() const;
  void Width(double v) const;
  double Height() const;
  void Height(double v) const;
  double MinWidth() const;
  void MinWidth(double v) const;
  double MaxWidth() const;
  void MaxWidth(double v) const;
  double MinHeight() const;
  void MinHeight(double v) const;
  double MaxHeight() const;
  void MaxHeight(double v) const;
  double ActualWidth() const;
  double ActualHeight() const;
  ui::Thickness Margin() const;
  void Margin(ui::Thickness const& v) const;
  ui::HorizontalAlignment HorizontalAlignment() const;
  void HorizontalAlignment(ui::HorizontalAlignment v) const;
  ui::VerticalAlignment VerticalAlignment() const;
  void VerticalAlignment(ui::VerticalAlignment v) const;

  hstring Name() const;
  void Name(hstring_view v) const;
  IInspectable Tag() const;
  void Tag(IInspectable const& v) const;
  // Stored and inherited for the program's benefit; the layer always paints
  // its dark palette.
  ElementTheme RequestedTheme() const;
  void RequestedTheme(ElementTheme v) const;
  ElementTheme ActualTheme() const;

  DependencyObject Parent() const;
  // Finds a named element of the page this element belongs to.
  IInspectable FindName(hstring_view name) const;

  event_token Loaded(RoutedEventHandler const& h) const;
  void Loaded(event_token const& t) const noexcept;
  event_token Unloaded(RoutedEventHandler const& h) const;
  void Unloaded(event_token const& t) const noexcept;
  event_token SizeChanged(SizeChangedEventHandler const& h) const;
  void SizeChanged(event_token const& t) const noexcept;
};

struct ToolTipService {
  static void SetToolTip(DependencyObject const& element, IInspectable const& value);
  static IInspectable GetToolTip(DependencyObject const& element);
};

struct AutomationProperties {
  static void SetName(DependencyObject const& element, hstring_view name);
  static hstring GetName(DependencyObject const& element);
  // A live element's text changes are told to screen readers as they happen (the
  // text of a TextBlock in or under it); Assertive ones as an alert as well.
  static void SetLiveSetting(DependencyObject const& element, AutomationLiveSetting value);
  static AutomationLiveSetting GetLiveSetting(DependencyObject const& element);
};

}  // namespace ui
