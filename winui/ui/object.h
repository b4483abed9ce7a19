#pragma once
// The handle model: every class of the layer is a value type holding a shared
// reference to its object, like the C++ projection's runtime classes. A
// default-constructed handle of a concrete class makes a new object; one made
// from nullptr is empty. as<T>() converts between handle types and fails with
// hresult_no_interface when the object is not a T; try_as<T>() gives an
// empty handle instead.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "ui/foundation.h"

namespace ui {

namespace detail {

struct take_t {
  explicit take_t() = default;
};
inline constexpr take_t take{};

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  // The class name the loader and error texts use ("Button", "Grid" ...).
  virtual std::string_view typeName() const noexcept = 0;
};

// Elements, brushes and definitions; everything XAML can create.
class DependencyObjectImpl : public Object {};

template <class T>
class Boxed final : public Object {
 public:
  explicit Boxed(T v) : value(std::move(v)) {}
  std::string_view typeName() const noexcept override { return "IReference"; }
  T value;
};

}  // namespace detail

class IInspectable {
 public:
  IInspectable() noexcept = default;
  IInspectable(std::nullptr_t) noexcept {}
  IInspectable(detail::take_t, std::shared_ptr<detail::Object> p) noexcept : m_ptr(std::move(p)) {}

  explicit operator bool() const noexcept { return m_ptr != nullptr; }
  static bool is_type(detail::Object const*) noexcept { return true; }

  template <class T>
  T as() const {
    if (!m_ptr) throw hresult_error(hresults::E_POINTER_, u"Invalid pointer");
    if (!T::is_type(m_ptr.get())) throw hresult_no_interface();
    return T(detail::take, m_ptr);
  }
  template <class T>
  T try_as() const noexcept {
    if (!m_ptr || !T::is_type(m_ptr.get())) return T(nullptr);
    return T(detail::take, m_ptr);
  }

  // The object behind the handle; for the layer's own code.
  detail::Object* get_impl() const noexcept { return m_ptr.get(); }
  std::shared_ptr<detail::Object> const& get_shared() const noexcept { return m_ptr; }

  friend bool operator==(IInspectable const& a, IInspectable const& b) noexcept { return a.m_ptr == b.m_ptr; }
  friend bool operator==(IInspectable const& a, std::nullptr_t) noexcept { return !a.m_ptr; }

 protected:
  std::shared_ptr<detail::Object> m_ptr;
};

// The handle boilerplate every class repeats.
#define UI_HANDLE(Type, Base)                                                                              \
 public:                                                                                                   \
  Type(std::nullptr_t) noexcept : Base(nullptr) {}                                                         \
  Type(::ui::detail::take_t t, std::shared_ptr<::ui::detail::Object> p) noexcept : Base(t, std::move(p)) {} \
  static bool is_type(::ui::detail::Object const* o) noexcept;

#define UI_DEFINE_IS_TYPE(Type, Impl) \
  bool Type::is_type(::ui::detail::Object const* o) noexcept { return dynamic_cast<Impl const*>(o) != nullptr; }

class DependencyObject : public IInspectable {
  UI_HANDLE(DependencyObject, IInspectable)
};

namespace detail {

template <class Impl, class Handle>
Impl* impl_of(Handle const& h) noexcept {
  return static_cast<Impl*>(h.get_impl());
}

template <class Impl>
std::shared_ptr<Impl> shared_impl(IInspectable const& h) noexcept {
  return std::dynamic_pointer_cast<Impl>(h.get_shared());
}

}  // namespace detail

// Boxed values, for Content, Tag and other properties typed as IInspectable.
inline IInspectable box_value(hstring v) {
  return IInspectable(detail::take, std::make_shared<detail::Boxed<hstring>>(std::move(v)));
}
inline IInspectable box_value(char16_t const* v) { return box_value(hstring(v)); }
inline IInspectable box_value(double v) {
  return IInspectable(detail::take, std::make_shared<detail::Boxed<double>>(v));
}
inline IInspectable box_value(int32_t v) {
  return IInspectable(detail::take, std::make_shared<detail::Boxed<int32_t>>(v));
}
inline IInspectable box_value(bool v) { return IInspectable(detail::take, std::make_shared<detail::Boxed<bool>>(v)); }

template <class T>
std::optional<T> unbox_optional(IInspectable const& o) {
  if (auto* b = dynamic_cast<detail::Boxed<T> const*>(o.get_impl())) return b->value;
  return std::nullopt;
}
template <class T>
T unbox_value(IInspectable const& o) {
  if (auto v = unbox_optional<T>(o)) return *v;
  throw hresult_no_interface();
}
template <class T>
T unbox_value_or(IInspectable const& o, T fallback) {
  if (auto v = unbox_optional<T>(o)) return *v;
  return fallback;
}

}  // namespace ui
