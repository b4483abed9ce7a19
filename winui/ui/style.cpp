/*
 * Lets a page build a style from setters and applies it to an element by property name. A
 * DependencyProperty holds only a name, and FromName hands out one shared object per name from a
 * fixed table, so handles for the same name compare equal. A Style keeps its setters in a shared
 * vector that every Setters() collection aliases, so an Append through any of them changes the
 * style. applyStyle walks the setters in order, converts each value for its property and calls the
 * matching element setter. A later setter for the same property therefore overrides an earlier
 * one.
 */
#include "ui/style.h"

#include <array>
#include <string_view>

#include "ui/border.h"
#include "ui/control.h"

namespace ui {

namespace detail {

class DependencyPropertyImpl : public Object {
 public:
  explicit DependencyPropertyImpl(char16_t const* n) : name(n) {}
  std::string_view typeName() const noexcept override { return "DependencyProperty"; }
  hstring name;
};

class SetterImpl : public DependencyObjectImpl {
 public:
  std::string_view typeName() const noexcept override { return "Setter"; }
  DependencyProperty property{nullptr};
  IInspectable value{nullptr};
};

class StyleImpl : public DependencyObjectImpl {
 public:
  std::string_view typeName() const noexcept override { return "Style"; }
  TypeName target;
  // Shared so that the SetterBaseCollection objects made by Setters() all change this one list.
  std::shared_ptr<std::vector<Setter>> setters = std::make_shared<std::vector<Setter>>();
};

namespace {
// An index into this table names a property for propertyObject, and FromName finds it by a linear
// search.
constexpr std::array<char16_t const*, 12> kNames = {u"Width",     u"MinWidth",   u"MaxWidth",    u"Height",
                                                    u"MinHeight", u"MaxHeight",  u"Margin",      u"Padding",
                                                    u"Background", u"BorderBrush", u"BorderThickness", u"CornerRadius"};

// One object per property, so handles compare equal.
std::shared_ptr<Object> propertyObject(size_t i) {
  // Built once on the first call; later calls return the same objects.
  static std::array<std::shared_ptr<Object>, kNames.size()> objects = [] {
    std::array<std::shared_ptr<Object>, kNames.size()> a;
    for (size_t k = 0; k < kNames.size(); ++k) a[k] = std::make_shared<DependencyPropertyImpl>(kNames[k]);
    return a;
  }();
  return objects[i];
}

double sizeOf(IInspectable const& v) {
  if (auto d = unbox_optional<double>(v)) return *d;
  // A boxed int32 is accepted as well: 40 becomes 40.0.
  if (auto i = unbox_optional<int32_t>(v)) return *i;
  throw hresult_invalid_argument(u"A size setter takes a number.");
}
template <class T>
T valueOf(IInspectable const& v) {
  if (auto t = unbox_optional<T>(v)) return *t;
  if constexpr (std::is_same_v<T, Thickness> || std::is_same_v<T, CornerRadius>) {
    // One number fills all four sides or corners: 8 gives {8, 8, 8, 8}.
    if (auto d = unbox_optional<double>(v)) return T{*d, *d, *d, *d};
  }
  throw hresult_invalid_argument(u"The setter's value does not fit its property.");
}
Brush brushOf(IInspectable const& v) {
  // An empty value yields an empty brush instead of throwing.
  if (!v) return nullptr;
  if (auto b = v.try_as<Brush>()) return b;
  throw hresult_invalid_argument(u"A brush setter takes a brush.");
}
}  // namespace

void applyStyle(Style const& style, IInspectable const& target) {
  auto fe = target.as<FrameworkElement>();
  auto border = target.try_as<Border>();
  auto control = target.try_as<Control>();
  for (Setter const& s : style.Setters()) {
    // A setter without a property is skipped rather than rejected.
    if (!s.Property()) continue;
    hstring const n = s.Property().Name();
    IInspectable v = s.Value();
    // Size and margin names go to any FrameworkElement. The box names go to a Border if the target
    // is one, else to a Control. A value is converted only in the branch that uses it, so a name
    // the target cannot take, or one not in the table, is ignored without its value being checked.
    if (n == u"Width") fe.Width(sizeOf(v));
    else if (n == u"MinWidth") fe.MinWidth(sizeOf(v));
    else if (n == u"MaxWidth") fe.MaxWidth(sizeOf(v));
    else if (n == u"Height") fe.Height(sizeOf(v));
    else if (n == u"MinHeight") fe.MinHeight(sizeOf(v));
    else if (n == u"MaxHeight") fe.MaxHeight(sizeOf(v));
    else if (n == u"Margin") fe.Margin(valueOf<Thickness>(v));
    else if (border) {
      if (n == u"Padding") border.Padding(valueOf<Thickness>(v));
      else if (n == u"Background") border.Background(brushOf(v));
      else if (n == u"BorderBrush") border.BorderBrush(brushOf(v));
      else if (n == u"BorderThickness") border.BorderThickness(valueOf<Thickness>(v));
      else if (n == u"CornerRadius") border.CornerRadius(valueOf<CornerRadius>(v));
    } else if (control) {
      if (n == u"Padding") control.Padding(valueOf<Thickness>(v));
      else if (n == u"Background") control.Background(brushOf(v));
      else if (n == u"BorderBrush") control.BorderBrush(brushOf(v));
      else if (n == u"BorderThickness") control.BorderThickness(valueOf<Thickness>(v));
      else if (n == u"CornerRadius") control.CornerRadius(valueOf<CornerRadius>(v));
    }
  }
}

}  // namespace detail

using detail::DependencyPropertyImpl;
using detail::SetterImpl;
using detail::StyleImpl;

UI_DEFINE_IS_TYPE(DependencyProperty, DependencyPropertyImpl)
UI_DEFINE_IS_TYPE(Setter, SetterImpl)
UI_DEFINE_IS_TYPE(Style, StyleImpl)

hstring DependencyProperty::Name() const { return detail::impl_of<DependencyPropertyImpl>(*this)->name; }
// Any name outside kNames gives an empty handle, and applyStyle skips setters with an empty
// handle.
DependencyProperty DependencyProperty::FromName(hstring_view name) {
  for (size_t i = 0; i < detail::kNames.size(); ++i)
    if (name == detail::kNames[i]) return DependencyProperty(detail::take, detail::propertyObject(i));
  return nullptr;
}

Setter::Setter() : Setter(detail::take, std::make_shared<SetterImpl>()) {}
// Delegates to the default constructor first so that the implementation exists before the two
// setters store into it.
Setter::Setter(DependencyProperty const& property, IInspectable const& value) : Setter() {
  Property(property);
  Value(value);
}
DependencyProperty Setter::Property() const { return detail::impl_of<SetterImpl>(*this)->property; }
void Setter::Property(DependencyProperty const& v) const { detail::impl_of<SetterImpl>(*this)->property = v; }
IInspectable Setter::Value() const { return detail::impl_of<SetterImpl>(*this)->value; }
void Setter::Value(IInspectable const& v) const { detail::impl_of<SetterImpl>(*this)->value = v; }

Setter SetterBaseCollection::GetAt(uint32_t i) const {
  // Checked by hand because the vector's operator[] does not check; an index equal to Size()
  // throws.
  if (i >= items_->size()) throw hresult_out_of_bounds();
  return (*items_)[i];
}

Style::Style() : Style(detail::take, std::make_shared<StyleImpl>()) {}
Style::Style(TypeName const& targetType) : Style() { TargetType(targetType); }
TypeName Style::TargetType() const { return detail::impl_of<StyleImpl>(*this)->target; }
void Style::TargetType(TypeName const& v) const { detail::impl_of<StyleImpl>(*this)->target = v; }
// Each call makes a new collection object, but all of them share the style's vector.
SetterBaseCollection Style::Setters() const { return SetterBaseCollection(detail::impl_of<StyleImpl>(*this)->setters); }

// The properties by their owners' names, as WinUI's code reaches them.
DependencyProperty FrameworkElement::WidthProperty() { return DependencyProperty::FromName(u"Width"); }
// Each of these returns the same shared object that FromName gives for that name.
DependencyProperty FrameworkElement::MinWidthProperty() { return DependencyProperty::FromName(u"MinWidth"); }
DependencyProperty FrameworkElement::MaxWidthProperty() { return DependencyProperty::FromName(u"MaxWidth"); }
DependencyProperty FrameworkElement::HeightProperty() { return DependencyProperty::FromName(u"Height"); }
DependencyProperty FrameworkElement::MinHeightProperty() { return DependencyProperty::FromName(u"MinHeight"); }
DependencyProperty FrameworkElement::MaxHeightProperty() { return DependencyProperty::FromName(u"MaxHeight"); }
DependencyProperty FrameworkElement::MarginProperty() { return DependencyProperty::FromName(u"Margin"); }
// Control's properties use the same names as Border's, so one setter works for either target in
// applyStyle.
DependencyProperty Control::PaddingProperty() { return DependencyProperty::FromName(u"Padding"); }
DependencyProperty Control::BackgroundProperty() { return DependencyProperty::FromName(u"Background"); }
DependencyProperty Control::BorderBrushProperty() { return DependencyProperty::FromName(u"BorderBrush"); }
DependencyProperty Control::BorderThicknessProperty() { return DependencyProperty::FromName(u"BorderThickness"); }
DependencyProperty Control::CornerRadiusProperty() { return DependencyProperty::FromName(u"CornerRadius"); }

}  // namespace ui
