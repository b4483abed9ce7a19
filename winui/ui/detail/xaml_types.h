#pragma once
// The classes and properties XAML text may use, and the conversions of
// attribute text to property values.
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "ui/object.h"

namespace ui::detail {

// A property value from markup: text, an object (property element), a theme
// resource colour, or {x:Null}.
struct XamlValue {
  hstring text;
  IInspectable object{nullptr};
  std::optional<Color> resourceColor;
  bool isNull = false;
  bool isObject() const noexcept { return static_cast<bool>(object); }
};

// A value that does not convert; the loader adds the property and position.
struct XamlValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using XamlSetter = std::function<void(IInspectable const& target, XamlValue const& value)>;

struct XamlType {
  std::string name;
  XamlType const* base = nullptr;
  std::function<IInspectable()> create;  // empty for abstract classes
  std::map<std::string, XamlSetter, std::less<>> properties;
  // Properties that take several objects (Children, RowDefinitions ...): the
  // setter adds one.
  std::map<std::string, XamlSetter, std::less<>> collections;
  std::string contentProperty;

  XamlSetter const* findProperty(std::string_view p) const;
  XamlSetter const* findCollection(std::string_view p) const;
  std::string const* findContentProperty() const;
  bool isA(std::string_view other) const;
};

XamlType const* findXamlType(std::string_view name);
XamlSetter const* findAttachedProperty(std::string_view ownerDotName);

}  // namespace ui::detail
