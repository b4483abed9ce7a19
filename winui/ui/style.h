#pragma once
// Style, Setter and the dependency properties a style can set: what a page
// gives a flyout as its FlyoutPresenterStyle (size, margin, padding,
// background, border and corner radius of the box around the content).
#include <memory>
#include <vector>

#include "ui/brush.h"
#include "ui/foundation.h"
#include "ui/object.h"

namespace ui {

// Thickness and CornerRadius values for setters.
inline IInspectable box_value(Thickness v) { return IInspectable(detail::take, std::make_shared<detail::Boxed<Thickness>>(v)); }
inline IInspectable box_value(CornerRadius v) {
  return IInspectable(detail::take, std::make_shared<detail::Boxed<CornerRadius>>(v));
}

namespace detail {
class DependencyPropertyImpl;
}

// A property a style can set, by name: Width, MinWidth, MaxWidth, Height,
// MinHeight, MaxHeight, Margin, Padding, Background, BorderBrush,
// BorderThickness, CornerRadius.
class DependencyProperty : public IInspectable {
  UI_HANDLE(DependencyProperty, IInspectable)
  hstring Name() const;
  // The property of that name; empty when styles cannot set it.
  static DependencyProperty FromName(hstring_view name);
};

class Setter : public DependencyObject {
  UI_HANDLE(Setter, DependencyObject)
  Setter();
  // Value: a boxed double (sizes), Thickness, CornerRadius or a Brush. A boxed
  // text is converted as XAML text would be when the style is applied.
  Setter(DependencyProperty const& property, IInspectable const& value);
  DependencyProperty Property() const;
  void Property(DependencyProperty const& v) const;
  IInspectable Value() const;
  void Value(IInspectable const& v) const;
};

class SetterBaseCollection {
 public:
  explicit SetterBaseCollection(std::shared_ptr<std::vector<Setter>> items) : items_(std::move(items)) {}
  uint32_t Size() const { return static_cast<uint32_t>(items_->size()); }
  Setter GetAt(uint32_t i) const;
  void Append(Setter const& s) const { items_->push_back(s); }
  void Clear() const { items_->clear(); }
  std::vector<Setter>::const_iterator begin() const { return items_->begin(); }
  std::vector<Setter>::const_iterator end() const { return items_->end(); }

 private:
  std::shared_ptr<std::vector<Setter>> items_;
};

// The class a style is for, as xaml_typename<T>() gives it.
struct TypeName {
  hstring Name;
};

// The box a Flyout shows its content in; a style's target.
class FlyoutPresenter {
 public:
  static constexpr char16_t const* kTypeName = u"FlyoutPresenter";
};

template <class T>
TypeName xaml_typename() {
  return {T::kTypeName};
}

class Style : public DependencyObject {
  UI_HANDLE(Style, DependencyObject)
  Style();
  explicit Style(TypeName const& targetType);
  TypeName TargetType() const;
  void TargetType(TypeName const& v) const;
  SetterBaseCollection Setters() const;
};

namespace detail {
// Applies a style's setters to an element; throws hresult_invalid_argument for a
// value that does not fit its property.
void applyStyle(Style const& style, IInspectable const& target);
}  // namespace detail

}  // namespace ui
