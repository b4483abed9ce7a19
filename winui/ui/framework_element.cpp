/*
 * FrameworkElement property accessors backed by UIElementImpl, plus the attached helpers for tool
 * tips and automation. The layout setters return early on an unchanged value and then invalidate
 * measure (sizes, margin) or only arrange (alignment), so a layout pass runs only when something
 * changed. Name, Tag and RequestedTheme only store their value. The static service functions cast
 * the given object and throw hresult_no_interface when it is not a UI element.
 */
#include "ui/framework_element.h"

#include "ui/detail/element.h"

namespace ui {

using detail::UIElementImpl;

UI_DEFINE_IS_TYPE(FrameworkElement, UIElementImpl)

namespace {
UIElementImpl* E(UIElement const& h) { return detail::impl_of<UIElementImpl>(h); }

// Returns early when the value is unchanged. The NaN test is needed because NaN == NaN is false;
// without it, setting kAuto over kAuto would invalidate measure every time.
void setLength(UIElementImpl* e, double& field, double v) {
  if (field == v || (std::isnan(field) && std::isnan(v))) return;
  field = v;
  e->invalidateMeasure();
}
}  // namespace

double FrameworkElement::Width() const { return E(*this)->width; }
void FrameworkElement::Width(double v) const { setLength(E(*this), E(*this)->width, v); }
double FrameworkElement::Height() const { return E(*this)->height; }
void FrameworkElement::Height(double v) const { setLength(E(*this), E(*this)->height, v); }
double FrameworkElement::MinWidth() const { return E(*this)->minWidth; }
void FrameworkElement::MinWidth(double v) const { setLength(E(*this), E(*this)->minWidth, v); }
double FrameworkElement::MaxWidth() const { return E(*this)->maxWidth; }
void FrameworkElement::MaxWidth(double v) const { setLength(E(*this), E(*this)->maxWidth, v); }
double FrameworkElement::MinHeight() const { return E(*this)->minHeight; }
void FrameworkElement::MinHeight(double v) const { setLength(E(*this), E(*this)->minHeight, v); }
double FrameworkElement::MaxHeight() const { return E(*this)->maxHeight; }
void FrameworkElement::MaxHeight(double v) const { setLength(E(*this), E(*this)->maxHeight, v); }
double FrameworkElement::ActualWidth() const { return E(*this)->renderSize().Width; }
double FrameworkElement::ActualHeight() const { return E(*this)->renderSize().Height; }

ui::Thickness FrameworkElement::Margin() const { return E(*this)->margin; }
void FrameworkElement::Margin(ui::Thickness const& v) const {
  if (E(*this)->margin == v) return;
  E(*this)->margin = v;
  E(*this)->invalidateMeasure();
}
ui::HorizontalAlignment FrameworkElement::HorizontalAlignment() const { return E(*this)->hAlign; }
void FrameworkElement::HorizontalAlignment(ui::HorizontalAlignment v) const {
  if (E(*this)->hAlign == v) return;
  E(*this)->hAlign = v;
  // Alignment only moves the element within the slot it already has, so arrange is enough and
  // measure is left valid.
  E(*this)->invalidateArrange();
}
ui::VerticalAlignment FrameworkElement::VerticalAlignment() const { return E(*this)->vAlign; }
void FrameworkElement::VerticalAlignment(ui::VerticalAlignment v) const {
  if (E(*this)->vAlign == v) return;
  E(*this)->vAlign = v;
  E(*this)->invalidateArrange();
}

hstring FrameworkElement::Name() const { return E(*this)->name; }
void FrameworkElement::Name(hstring_view v) const { E(*this)->name = hstring(v); }
IInspectable FrameworkElement::Tag() const { return E(*this)->tag; }
void FrameworkElement::Tag(IInspectable const& v) const { E(*this)->tag = v; }
ElementTheme FrameworkElement::RequestedTheme() const { return E(*this)->requestedTheme; }
void FrameworkElement::RequestedTheme(ElementTheme v) const { E(*this)->requestedTheme = v; }
ElementTheme FrameworkElement::ActualTheme() const {
  // Walks up through the parents and the first explicit theme wins; for example an element on
  // Default under a parent on Light gets Light. With none set anywhere the result is Dark.
  for (auto* e = E(*this); e; e = e->parent())
    if (e->requestedTheme != ElementTheme::Default) return e->requestedTheme;
  return ElementTheme::Dark;
}

DependencyObject FrameworkElement::Parent() const {
  auto* p = E(*this)->parent();
  if (!p) return nullptr;
  // shared_from_this gives the handle an owning reference to the parent.
  return DependencyObject(detail::take, p->shared_from_this());
}

IInspectable FrameworkElement::FindName(hstring_view name) const {
  auto found = E(*this)->findName(name);
  // A null handle when no element has that name.
  if (!found) return nullptr;
  return IInspectable(detail::take, found);
}

event_token FrameworkElement::Loaded(RoutedEventHandler const& h) const { return E(*this)->loaded.add(h); }
void FrameworkElement::Loaded(event_token const& t) const noexcept { E(*this)->loaded.remove(t); }
event_token FrameworkElement::Unloaded(RoutedEventHandler const& h) const { return E(*this)->unloaded.add(h); }
void FrameworkElement::Unloaded(event_token const& t) const noexcept { E(*this)->unloaded.remove(t); }
event_token FrameworkElement::SizeChanged(SizeChangedEventHandler const& h) const {
  return E(*this)->sizeChanged.add(h);
}
void FrameworkElement::SizeChanged(event_token const& t) const noexcept { E(*this)->sizeChanged.remove(t); }

void ToolTipService::SetToolTip(DependencyObject const& element, IInspectable const& value) {
  auto* e = dynamic_cast<UIElementImpl*>(element.get_impl());
  if (!e) throw hresult_no_interface();
  // Only string tool tips are kept: a null or non-string value unboxes to an empty hstring.
  // Because GetToolTip returns null for an empty tip, setting an empty string reads back as null.
  e->setToolTip(unbox_value_or<hstring>(value, hstring()));
}

IInspectable ToolTipService::GetToolTip(DependencyObject const& element) {
  auto* e = dynamic_cast<UIElementImpl*>(element.get_impl());
  if (!e) throw hresult_no_interface();
  return e->toolTip.empty() ? IInspectable(nullptr) : box_value(e->toolTip);
}

void AutomationProperties::SetName(DependencyObject const& element, hstring_view name) {
  auto* e = dynamic_cast<UIElementImpl*>(element.get_impl());
  if (!e) throw hresult_no_interface();
  e->setAutomationName(hstring(name));
}

hstring AutomationProperties::GetName(DependencyObject const& element) {
  auto* e = dynamic_cast<UIElementImpl*>(element.get_impl());
  if (!e) throw hresult_no_interface();
  return e->automationName;
}

void AutomationProperties::SetLiveSetting(DependencyObject const& element, AutomationLiveSetting value) {
  auto* e = dynamic_cast<UIElementImpl*>(element.get_impl());
  if (!e) throw hresult_no_interface();
  // Setting Off does not create the extras when the element has none, and GetLiveSetting reports
  // Off in that case, so reading it back still agrees.
  if (value != AutomationLiveSetting::Off || e->extrasIfAny()) e->extras().liveSetting = value;
}

AutomationLiveSetting AutomationProperties::GetLiveSetting(DependencyObject const& element) {
  auto* e = dynamic_cast<UIElementImpl*>(element.get_impl());
  if (!e) throw hresult_no_interface();
  return e->extrasIfAny() ? e->extrasIfAny()->liveSetting : AutomationLiveSetting::Off;
}

}  // namespace ui
